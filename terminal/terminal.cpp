#include "terminal/terminal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vorl {

double OFFSET = 0;

namespace {

const char ESC = '\x1b';
// Both parts of the progress bar use the same heavy horizontal line.
const char GLYPH[] = "\xe2\x94\x81";

bool beginning(unsigned char b) { return (b & 0x80) == 0 || (b & 0xC0) == 0xC0; }

// Counts reported as int32_t; a text past that many code points is clamped rather than
// wrapped, so a huge title can only ever look long, never negative.
int32_t clamp_count(size_t n) {
  const size_t top = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(n > top ? top : n);
}

// Position just past the code point that starts at `at` (its continuation bytes
// included, however many there are).
size_t code_point_end(const std::string& text, size_t at) {
  size_t e = at + 1;
  while (e < text.size() && !beginning(static_cast<unsigned char>(text[e]))) ++e;
  return e;
}

// Position of the first beginning byte; stray continuation bytes before it belong to no
// code point.
size_t first_beginning(const std::string& text) {
  size_t p = 0;
  while (p < text.size() && !beginning(static_cast<unsigned char>(text[p]))) ++p;
  return p;
}

int32_t decode(const unsigned char* b, size_t len) {
  switch (len) {
    case 1: return b[0];
    case 2: return (b[0] & 0x1F) << 6 | (b[1] & 0x3F);
    case 3: return (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
    case 4:
      return (b[0] & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F);
    default: return 0;
  }
}

int32_t round_float_even(double x) {
  return static_cast<int32_t>(std::nearbyintf(static_cast<float>(x)));
}

// The last two decimal digits of a value from 0 up, with a leading zero below 10.
std::string two_digits(int v) {
  return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

std::string time_text(double seconds) {
  int s = TOINT16(seconds);
  if (s < 0) s = 0;
  return two_digits(s / 60) + ":" + two_digits(s % 60);
}

void write_now(const char* seq) {
  std::fputs(seq, stdout);
  std::fflush(stdout);
}

}  // namespace

// The default rounding mode (nearest, ties to even) is never changed in this program.
// Taken as long double so that a value read with more precision than a double reaches
// single precision in one rounding, not two.
int16_t TOINT16(long double value) {
  float f = static_cast<float>(value);
  float r = std::nearbyintf(f);
  if (!(r >= -2147483648.0f && r < 2147483648.0f)) return 0;
  auto i = static_cast<int32_t>(r);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(i) & 0xFFFF));
}

std::string TERMCOLOR(uint32_t colour) {
  std::string s(1, ESC);
  if (colour <= 7) return s + "[0;3" + std::to_string(colour) + "m";
  if (colour <= 15) return s + "[1;3" + std::to_string(colour - 8) + "m";
  if (colour <= 255) return s + "[38;5;" + std::to_string(colour) + "m";
  return s + "[38;2;" + std::to_string(colour >> 16 & 0xFF) + ";" +
         std::to_string(colour >> 8 & 0xFF) + ";" + std::to_string(colour & 0xFF) + "m";
}

std::string CLEARREST() { return "\x1b[K"; }
std::string CLEARLINE() { return "\x1b[2K"; }
std::string CURSORBACK() { return "\x1b[F"; }
void CURSOROFF() { write_now("\x1b[?25l"); }
void CURSORON() { write_now("\x1b[?25h"); }

std::string BAR(int32_t width, int16_t percent, int32_t played, int32_t rest) {
  std::string s;
  APPENDBAR(s, width, percent, played, rest);
  return s;
}

void APPENDBAR(std::string& out, int32_t width, int16_t percent, int32_t played, int32_t rest) {
  // Extended precision on purpose: the share is rounded to a 64-bit significand, which
  // puts some boundaries one glyph lower than double precision would (53 % of 100
  // columns fills 52).
  long double share = static_cast<long double>(percent) / 100.0L;
  long double product = share * static_cast<long double>(width);
  auto filled = static_cast<int64_t>(std::floor(product));
  int64_t left = int64_t(width) - filled;
  out += TERMCOLOR(static_cast<uint32_t>(played));
  out.reserve(out.size() + 3 * static_cast<size_t>(std::max<int64_t>(filled, 0) + std::max<int64_t>(left, 0)) + 16);
  for (int64_t k = 0; k < filled; ++k) out.append(GLYPH, 3);
  out += TERMCOLOR(static_cast<uint32_t>(rest));
  for (int64_t k = 0; k < left; ++k) out.append(GLYPH, 3);
}

float MOD_DOUBLE(double a, double b) {
  double q = std::floor(a / b);
  double r = a - b * q;
  return static_cast<float>(r);
}

std::string ANIMATEDRAINBOWTEXT(const std::string& text) {
  int32_t n = ULEN(text);
  if (n == 0) return "";
  OFFSET += 5;
  if (OFFSET >= 360) OFFSET -= 360;

  std::string out;
  out.reserve(text.size() + static_cast<size_t>(n) * 20 + 4);
  // One walk over the text, a code point at a time, instead of slicing each one out.
  size_t p = first_beginning(text);
  for (int32_t i = 1; i <= n; ++i) {
    long double spread = static_cast<long double>(i - 1) / static_cast<long double>(n) * 360.0L;
    auto a = static_cast<double>(static_cast<long double>(OFFSET) + spread);
    double hue = MOD_DOUBLE(a, 360);
    double sector = std::floor(hue / 60);
    double f = hue / 60 - sector;
    int32_t q = round_float_even(255 * (1 - f));
    int32_t t = round_float_even(255 * f);
    int32_t rgb[6][3] = {{255, t, 0}, {q, 255, 0}, {0, 255, t},
                         {0, q, 255}, {t, 0, 255}, {255, 0, q}};
    const int32_t* c = rgb[std::clamp(static_cast<int>(sector), 0, 5)];
    // The colour sequence written in place: no texts made for its numbers.
    char seq[24] = {ESC, '[', '3', '8', ';', '2', ';'};
    char* end = seq + 7;
    for (int k = 0; k < 3; ++k) {
      end = std::to_chars(end, seq + sizeof seq, c[k]).ptr;
      *end++ = k < 2 ? ';' : 'm';
    }
    out.append(seq, size_t(end - seq));
    size_t e = code_point_end(text, p);
    out.append(text, p, e - p);
    p = e;
  }
  out += "\x1b[0m";
  return out;
}

int32_t ULEN(const std::string& text) {
  size_t n = 0;
  for (unsigned char b : text) n += beginning(b);
  return clamp_count(n);
}

std::string UMID(const std::string& text, int32_t first, int32_t count) {
  if (first < 1 || count < 1 || text.empty()) return "";
  size_t p = 0;
  int32_t seen = 0;
  // Find the beginning byte of code point `first`.
  for (;; ++p) {
    if (p == text.size()) return "";
    if (beginning(static_cast<unsigned char>(text[p])) && ++seen == first) break;
  }
  size_t e = p + 1;
  int32_t taken = 1;
  for (; e < text.size(); ++e) {
    if (beginning(static_cast<unsigned char>(text[e])) && ++taken > count) break;
  }
  return text.substr(p, e - p);
}

int32_t UWIDTH(const std::string& text) {
  size_t width = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t p = first_beginning(text); p < text.size();) {
    size_t e = code_point_end(text, p);
    width += decode(bytes + p, e - p) > 0x1100 ? 2 : 1;
    p = e;
  }
  return clamp_count(width);
}

int32_t GETCODEPOINT(const std::string& text) {
  return decode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string TIMELEFT(double length, double elapsed) { return time_text(length - elapsed); }

std::string TIMEELAPSED(double elapsed) { return time_text(elapsed); }

// An empty separator never occurs, so the whole text stands after it and nothing before.
std::string AFTERLAST(const std::string& separator, const std::string& text) {
  if (separator.empty()) return text;
  size_t p = text.rfind(separator);
  if (p == std::string::npos) return text;
  return text.substr(p + separator.size());
}

std::string BEFORELAST(const std::string& separator, const std::string& text) {
  if (separator.empty()) return "";
  size_t p = text.rfind(separator);
  if (p == std::string::npos) return "";
  return text.substr(0, p);
}

}  // namespace vorl
