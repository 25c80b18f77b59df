/*
 * Pins down the exact bytes and numbers the terminal helpers return: colour and cursor sequences,
 * the progress bar, rainbow text, UTF-8 measuring and slicing, time texts and splitting at a
 * separator. Most checks run tables of inputs against expected values. The cursor calls write to
 * standard output instead of returning text, so written_by catches them through a pipe. The
 * rainbow tests share the global OFFSET, which each call with text advances, so they set it before
 * they start.
 */
#include "terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>


namespace {

const std::string E = "\x1b";
const std::string G = "\xe2\x94\x81";  // the bar glyph

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(Termcolor, Ranges) {
  struct Case { uint32_t value; std::string seq; };
  const std::vector<Case> cases = {
      {0, "[0;30m"},        {7, "[0;37m"},         {8, "[1;30m"},
      {11, "[1;33m"},       {15, "[1;37m"},        {16, "[38;5;16m"},
      {208, "[38;5;208m"},  {255, "[38;5;255m"},   {256, "[38;2;0;1;0m"},
      {0xFF8000, "[38;2;255;128;0m"},              {0xFFFFFFFF, "[38;2;255;255;255m"},
  };
  // Values 0 to 7 map to normal colours 30 to 37, 8 to 15 to the same codes in bold, and 16 to 255
  // to the indexed palette. From 256 on the value is read as red, green and blue bytes: 256 is
  // 0x000100, hence 0;1;0. Bits above the low 24 are dropped.
  for (const auto& c : cases) EXPECT_EQ(vorl::TERMCOLOR(c.value), E + c.seq) << c.value;
}

TEST(Sequences, Fixed) {
  EXPECT_EQ(vorl::CLEARREST(), E + "[K");
  EXPECT_EQ(vorl::CLEARLINE(), E + "[2K");
  EXPECT_EQ(vorl::CURSORBACK(), E + "[F");
}

// Reads what a call writes to file descriptor 1 without flushing anything itself, so
// a sequence left sitting in the stdio buffer is not seen.
std::string written_by(void (*call)()) {
  // Text already waiting in the stdio buffer must go to the real output first, or a flush inside
  // the call would send it into the pipe.
  std::fflush(stdout);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(1);
  dup2(fds[1], 1);
  // Nothing reads the pipe until the call returns, so it must write less than the pipe can hold or
  // it would block.
  call();
  dup2(saved, 1);
  close(saved);
  // Descriptor 1 gave up its copy of the write end when it was restored; this closes the other.
  // While a write end stays open, the read loop below would wait forever instead of seeing the
  // end.
  close(fds[1]);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return got;
}

TEST(Sequences, CursorWrittenAtOnceToAPipe) {
  EXPECT_EQ(written_by(vorl::CURSOROFF), E + "[?25l");
  EXPECT_EQ(written_by(vorl::CURSORON), E + "[?25h");
}

TEST(Bar, Counts) {
  struct Case { int16_t width, percent; int filled, rest; };
  const std::vector<Case> cases = {
      {10, 0, 0, 10}, {10, 100, 10, 0}, {7, 50, 3, 4}, {0, 50, 0, 0},
      // Extended precision puts these boundaries one glyph lower than the exact quotient.
      {100, 53, 52, 48}, {300, 21, 62, 238}, {100, 29, 29, 71},
  };
  for (const auto& c : cases) {
    // Both colour sequences appear even when their part has no glyphs, as with width 0. The filled
    // part is cut down, not rounded: 7 at 50 percent is 3.5 and gives 3, and the rest takes the
    // remaining 4.
    EXPECT_EQ(vorl::BAR(c.width, c.percent, 11, 7),
              E + "[1;33m" + repeat(G, c.filled) + E + "[0;37m" + repeat(G, c.rest))
        << c.width << " " << c.percent;
  }
}

TEST(Bar, PassesColourBitsUnsigned) {
  EXPECT_EQ(vorl::BAR(0, 0, -1, 256), E + "[38;2;255;255;255m" + E + "[38;2;0;1;0m");
}

TEST(ModDouble, FlooredRemainder) {
  EXPECT_EQ(vorl::MOD_DOUBLE(725, 360), 5.0f);
  // A plain fmod would give -5 here; the floored form keeps the result between 0 and the divisor.
  EXPECT_EQ(vorl::MOD_DOUBLE(-5, 360), 355.0f);
  EXPECT_EQ(vorl::MOD_DOUBLE(360, 360), 0.0f);
}

TEST(Rainbow, FirstCallTurnsAndColoursEachCodePoint) {
  vorl::OFFSET = 0;
  // The offset moves by 5 before colouring, so "a" gets hue 5. Hues are spread evenly over the
  // code points: with two of them "b" lies 180 degrees further, at 185.
  EXPECT_EQ(vorl::ANIMATEDRAINBOWTEXT("ab"),
            E + "[38;2;255;21;0ma" + E + "[38;2;0;234;255mb" + E + "[0m");
  EXPECT_EQ(vorl::OFFSET, 5);
  // Empty text gives no reset sequence and leaves the offset alone.
  EXPECT_EQ(vorl::ANIMATEDRAINBOWTEXT(""), "");
  EXPECT_EQ(vorl::OFFSET, 5);
}

TEST(Rainbow, FullTurnIn72Calls) {
  vorl::OFFSET = 0;
  for (int k = 0; k < 71; ++k) vorl::ANIMATEDRAINBOWTEXT("x");
  EXPECT_EQ(vorl::OFFSET, 355);
  // The 72nd call brings the offset back to 0: pure red, green and blue.
  EXPECT_EQ(vorl::ANIMATEDRAINBOWTEXT("r g"), E + "[38;2;255;0;0mr" + E + "[38;2;0;255;0m " +
                                                  E + "[38;2;0;0;255mg" + E + "[0m");
  EXPECT_EQ(vorl::OFFSET, 0);
}

TEST(Rainbow, StrayContinuationBytesDropAndMultibyteStaysWhole) {
  // From 355 the next call turns to 0, so the first code point kept is pure red.
  vorl::OFFSET = 355;
  // The literal is split because a hex escape would otherwise take in the following "a" as another
  // digit.
  EXPECT_EQ(vorl::ANIMATEDRAINBOWTEXT("\x80" "a"), E + "[38;2;255;0;0ma" + E + "[0m");
  vorl::OFFSET = 355;
  EXPECT_EQ(vorl::ANIMATEDRAINBOWTEXT("\xc3\xa9" "b"),
            E + "[38;2;255;0;0m\xc3\xa9" + E + "[38;2;0;255;255mb" + E + "[0m");
}

const std::string SIX = "\xf8\x80\x80\x80\x80\x80";  // a beginning byte and five continuations

TEST(Ulen, CountsBeginningBytes) {
  struct Case { std::string text; int32_t n; };
  const std::vector<Case> cases = {
      {"", 0}, {"h\xc3\xa9llo", 5}, {"\x80\x90\xbf", 0}, {"\xf8" "A", 2}, {SIX, 1},
      {"\xc0\xc1\xf5\xff", 4},
  };
  // Every byte that is not a continuation byte (0x80 to 0xBF) counts, even one that is not valid
  // in UTF-8, such as 0xFF.
  for (const auto& c : cases) EXPECT_EQ(vorl::ULEN(c.text), c.n) << c.text;
}

TEST(Umid, Slices) {
  struct Case { std::string text; int32_t first, count; std::string want; };
  const std::vector<Case> cases = {
      {"h\xc3\xa9llo", 2, 1, "\xc3\xa9"},
      {"h\xc3\xa9llo", 1, 3, "h\xc3\xa9l"},
      {"abc", 2, 10, "bc"},
      {"abc", 4, 1, ""},
      {"abc", 0, 3, ""},
      {"abc", 2, 0, ""},
      {"abc", -1, 2, ""},
      {"", 1, 1, ""},
      {"\x80" "ab", 1, 1, "a"},
      {SIX, 1, 1, SIX},
      {"a" + SIX + "b", 2, 1, SIX},
  };
  // Positions start at 1 and count code points, not bytes. A start below 1 or past the end gives
  // an empty text, a count that is too large is cut at the end, and stray continuation bytes in
  // front take no position.
  for (const auto& c : cases)
    EXPECT_EQ(vorl::UMID(c.text, c.first, c.count), c.want) << c.text << " " << c.first;
}

TEST(Getcodepoint, LengthAloneDecides) {
  struct Case { std::string text; int32_t value; };
  const std::vector<Case> cases = {
      {"A", 65},
      {"\xc3\xa9", 233},
      {"\xe2\x94\x81", 9473},
      {"\xf0\x9f\x8e\xb5", 127925},
      {"ab", 98},
      {"\xff", 255},
      {"", 0},
      {SIX, 0},
      {"abcde", 0},
  };
  // The bytes are not checked: "ab" is decoded as a two-byte form, with the low 5 bits of 0x61 (1)
  // times 64 plus the low 6 bits of 0x62 (34), which is 98. Empty text and the texts of five and
  // six bytes give 0.
  for (const auto& c : cases) EXPECT_EQ(vorl::GETCODEPOINT(c.text), c.value) << c.text;
}

TEST(Uwidth, TwoColumnsAboveU1100) {
  struct Case { std::string text; int32_t width; };
  const std::vector<Case> cases = {
      {"abc", 3},
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // two CJK ideographs
      {"\xe1\x84\x80", 1},              // U+1100
      {"\xe1\x84\x81", 2},              // U+1101
      {"\xe2\x94\x81", 2},
      {"\xe2\x80\x99", 2},              // U+2019, narrow yet counted 2
      {"", 0},
      {SIX, 1},
      {"\x80\x80" "a", 1},
      {"\xf0\x9f\x8e\xb5" "x", 3},
  };
  // SIX is one column wide because its code point value comes out as 0, below the limit.
  for (const auto& c : cases) EXPECT_EQ(vorl::UWIDTH(c.text), c.width) << c.text;
}

TEST(LongTexts, MeasureAndSliceBeyond16BitPositions) {
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "\xe4\xb8\xad";  // 120,000 bytes
  text += "end";
  EXPECT_EQ(vorl::ULEN(text), 40003);
  EXPECT_EQ(vorl::UWIDTH(text), 80003);
  // Only four code points are left from position 40,000, the last ideograph and "end", so the
  // count of 10 is cut short.
  EXPECT_EQ(vorl::UMID(text, 40000, 10), "\xe4\xb8\xad" "end");
  EXPECT_EQ(vorl::UMID(text, 40004, 1), "");
}

struct TimeCase { double length, elapsed; std::string left, played; };

TEST(TimeTexts, RoundTiesToEvenAndWrapAt16Bits) {
  const std::vector<TimeCase> cases = {
      {180.0, 0.4, "03:00", "00:00"},
      {180.0, 179.5, "00:00", "03:00"},  // 0.5 left rounds to 0, 179.5 to 180
      {0, 12.0, "00:00", "00:12"},       // unknown length, a later position
      {0, 2.5, "00:00", "00:02"},
      {0, 3.5, "00:00", "00:04"},
      {0, 59.5, "00:00", "01:00"},
      {0, 3599.5, "00:00", "60:00"},
      {0, 6005, "00:00", "00:05"},
      {0, 32767, "00:00", "46:07"},
      {0, 40000, "25:36", "00:00"},      // -40,000 wraps to 25,536 as well
      {0, 70000, "00:00", "74:24"},
      {0, 3e9, "00:00", "00:00"},        // beyond 32 bits
      {0, 65536.0 + 61, "00:00", "01:01"},
      {70000, 0, "74:24", "00:00"},
  };
  // Seconds are rounded, then kept as a signed 16-bit number; a negative one shows as 00:00. For
  // 70,000 that leaves 4,464, or 74:24. Minutes show only their last two digits: 32,767 seconds
  // are 546 minutes and 7 seconds, shown as 46:07.
  for (const auto& c : cases) {
    EXPECT_EQ(vorl::TIMELEFT(c.length, c.elapsed), c.left) << c.length << " " << c.elapsed;
    EXPECT_EQ(vorl::TIMEELAPSED(c.elapsed), c.played) << c.elapsed;
  }
}

TEST(AfterBeforeLast, OneByteSeparator) {
  struct Case { std::string sep, text, after, before; };
  const std::vector<Case> cases = {
      {"\\", "C:\\music\\song.mp3", "song.mp3", "C:\\music"},
      {"\\", "song.mp3", "song.mp3", ""},
      {"/", "/home/u/a.flac", "a.flac", "/home/u"},
      {".", "song.mp3", "mp3", "song"},
      {".", "a.b.c", "c", "a.b"},
      {".", "song", "song", ""},
      {".", ".hidden", "hidden", ""},
      {".", "x.", "", "x"},
      {".", "", "", ""},
  };
  // Without a separator AFTERLAST returns the whole text and BEFORELAST an empty one, so ".hidden"
  // and "song" have the same empty front part.
  for (const auto& c : cases) {
    EXPECT_EQ(vorl::AFTERLAST(c.sep, c.text), c.after) << c.text;
    EXPECT_EQ(vorl::BEFORELAST(c.sep, c.text), c.before) << c.text;
  }
  EXPECT_EQ(vorl::BEFORELAST(".", vorl::AFTERLAST("/", "/m/My.Song.ogg")), "My.Song");
}

}  // namespace
