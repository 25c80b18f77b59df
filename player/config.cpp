#include "player/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "os/console.h"
#include "os/file.h"
#include "os/text.h"
#include "player/error.h"
#include "terminal/terminal.h"

namespace vorl {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool blank(char c) { return c == ' ' || c == '\t'; }

int digitvalue(char c, unsigned base) {
  int d;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else
    return -1;
  return d < static_cast<int>(base) ? d : -1;
}

// "&H", "&O" and "&B" integers: the digits right after the letter, no blanks, read
// as an unsigned 64-bit number. `at` indexes the character after the "&".
long double readbased(const std::string& text, size_t at) {
  if (at + 1 >= text.size()) return 0;  // fewer than two characters after "&"
  unsigned base;
  switch (text[at]) {
    case 'H': case 'h': base = 16; break;
    case 'O': case 'o': base = 8; break;
    case 'B': case 'b': base = 2; break;
    default: return 0;
  }
  uint64_t value = 0;
  constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
  for (size_t i = at + 1; i < text.size(); ++i) {
    const int d = digitvalue(text[i], base);
    if (d < 0) break;
    if (value > (most - static_cast<uint64_t>(d)) / base) throw RuntimeError(ERROR_OVERFLOW, LOCATION_BASED_NUMBER);
    value = value * base + static_cast<uint64_t>(d);
  }
  return static_cast<long double>(value);
}

int16_t flag(const std::string& value) { return value == "true" ? -1 : 0; }

void applyline(Player& p, const std::string& li) {
  if (!li.empty() && li[0] == '#') return;
  const size_t eq = li.find('=');
  if (eq == std::string::npos) return;
  const std::string key(vorl_trimspaces(std::string_view(li).substr(0, eq)));
  const std::string value(vorl_trimspaces(std::string_view(li).substr(eq + 1)));
  if (key == "volume") {
    p.VOLUME = VOLUMECONV(READNUMBER(value));
  } else if (key == "shuffle") {
    p.SHUFFLE = flag(value);
  } else if (key == "repeat") {
    p.REPEAT = value == "true" ? -1 : value == "1" ? 1 : 0;
  } else if (key == "server") {
    p.SERVER = flag(value);
  } else if (key == "nyan") {
    p.NYAN = flag(value);
  } else if (key == "nooutput") {
    p.NOOUTPUT = flag(value);
  } else if (key == "width" || key == "maxwidth") {
    p.MAXWIDTH = WIDTHCONV(READNUMBER(value));
  } else if (!key.empty()) {
    vorl_printline("Config not understood:");
    vorl_printline(vorl_printable(li));
  }
}

}  // namespace

std::string OSNAME() {
#if defined(_WIN32)
  return "[WINDOWS][64BIT]";
#elif defined(__APPLE__)
  return "[MACOSX]";
#else
  return "[LINUX]";
#endif
}

std::string GETCONFIGFOR(const std::string& os, const std::string& name) {
  const size_t close = os.find(']');
  const std::string system = close == std::string::npos ? "" : os.substr(0, close + 1);
  if (system == "[WINDOWS]") {
    std::string base = environment("APPDATA");
    if (base.empty()) base = environment("USERPROFILE") + "\\AppData\\Roaming";
    if (base.back() != '\\') base += '\\';
    return base + name;
  }
  if (system == "[MACOSX]") {
    std::string home = environment("HOME");
    if (home.empty()) home = "/tmp";
    if (home.back() == '/') home.pop_back();
    return home + "/Library/Application Support/" + name;
  }
  std::string base = environment("XDG_CONFIG_HOME");
  if (base.empty()) {
    base = environment("HOME");
    if (base.empty()) base = "/tmp";
    base += "/.config";
  }
  if (base.back() == '/') base.pop_back();
  return base + "/" + name;
}

std::string GETCONFIG(const std::string& name) { return GETCONFIGFOR(OSNAME(), name); }

bool ISFILE(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

// More than the lines of this format can need, and a bound on what a file that claims
// to be larger (a sparse one) costs at start-up.
constexpr size_t kConfigLimit = 64 * 1024;

// Nobody but this user (or root) owns it or can write to it.
bool trusted(const struct stat& st) {
  return (st.st_uid == getuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The configuration file's text, or false when it is not to be read. Only a regular
// file is read (a named pipe would hold up the start, a device would never end), and
// only one that no other user can have written, in a folder where no other user can
// put a file of their choosing: when the folder falls back on /tmp, anyone could make
// it. Never more than the file's own size is read, so a file of /proc, which claims to
// hold nothing and gives without end (or fails), gives no lines, nor more than the
// bound above.
bool readconfig(const std::string& path, std::string& text) {
  struct stat st, folder;
  const os::OwnedFd fd = os::open_regular(path, &st);
  const size_t slash = path.rfind('/');
  const std::string holder = slash == 0 ? "/" : slash == std::string::npos ? "." : path.substr(0, slash);
  if (!fd || !trusted(st) || ::stat(holder.c_str(), &folder) != 0 || !trusted(folder)) return false;
  const size_t size = std::min<uint64_t>(uint64_t(std::max<off_t>(st.st_size, 0)), kConfigLimit);
  // A file shorter than it was a moment ago gives what it still holds.
  if (!os::read_all(fd.get(), text, size)) throw RuntimeError(ERROR_READ, LOCATION_CONFIG_READ);
  return true;
}

}  // namespace

void CONFIGSTEP(Player& p) {
  const std::string config = GETCONFIG("vorl.conf");
  if (!ISFILE(config)) return;
  std::string text;
  if (!readconfig(config, text)) {
    vorl_printline("Could not read config: " + config);
    return;
  }
  for (std::string_view line : os::text_lines(text)) applyline(p, std::string(vorl_trimspaces(line)));
}

long double READNUMBER(const std::string& text) {
  const size_t n = text.size();
  size_t i = 0;
  auto skipblanks = [&] {
    while (i < n && blank(text[i])) ++i;
  };

  skipblanks();
  if (i < n && text[i] == '&') return readbased(text, i + 1);

  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  std::string digits;  // integer and fraction digits run together
  int64_t fractiondigits = 0;
  bool point = false;
  for (;; ++i) {
    skipblanks();
    if (i >= n) break;
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (point) ++fractiondigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return 0;

  // Exponents far beyond the range of the result saturate; this keeps the sums below
  // from overflowing on absurdly long exponent texts.
  constexpr int64_t exponentcap = 1000000000;
  int64_t exponent = 0;
  skipblanks();
  if (i < n && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd' || text[i] == 'F' ||
                text[i] == 'f')) {
    ++i;
    skipblanks();
    bool negexp = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      negexp = text[i] == '-';
      ++i;
    }
    for (;; ++i) {
      skipblanks();
      if (i >= n || text[i] < '0' || text[i] > '9') break;
      if (exponent < exponentcap) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negexp) exponent = -exponent;
  }

  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  exponent -= fractiondigits;

  // The value is 0.<digits> times ten to `magnitude`: far outside the range of the
  // result it is infinite or zero without asking the parser.
  const int64_t magnitude = exponent + static_cast<int64_t>(digits.size());
  long double value;
  if (magnitude > 6000) {
    value = std::numeric_limits<long double>::infinity();
  } else if (magnitude < -6000) {
    value = 0;
  } else {
    const std::string plain = digits + "e" + std::to_string(exponent);
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (result.ec == std::errc::result_out_of_range)
      value = magnitude > 0 ? std::numeric_limits<long double>::infinity() : 0;
  }
  return negative ? -value : value;
}

float VOLUMECONV(long double number) {
  float volume = static_cast<float>(number / 100);
  if (!(volume > 0)) volume = 0;  // also folds -0 into 0
  if (volume > 1) volume = 1;
  return volume;
}

int16_t WIDTHCONV(long double number) {
  const int16_t width = TOINT16(number);
  return width < 0 ? 0 : width;
}

}  // namespace vorl
