// The status display: exact bytes, widths, the scrolling window, the share played.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/status.h"
#include "sound/sound.h"
#include "terminal/terminal.h"
#include "tests/player/stdout_capture.h"
#include "tests/support/fake_sound.h"

namespace {

using vorl::Player;

const std::string ESC = "\x1b";

std::string glyphs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xe2\x94\x81";
  return s;
}

Player idle_player(const std::string& title) {
  fake_sound::reset();
  Player p;
  p.TIMEVIS = 1;
  p.STATE = "waiting ";
  p.SONGNAME = title;
  return p;
}

// A player with a loaded track of `length` seconds at `elapsed`.
Player playing(const std::string& title, double length, double elapsed) {
  Player p = idle_player(title);
  fake_sound::lengths["/t.wav"] = length;
  p.MUSICHANDLE = sound_open("/t.wav");
  sound_play(p.MUSICHANDLE);
  fake_sound::sound(p.MUSICHANDLE).elapsed = elapsed;
  p.STATE = "playing ";
  return p;
}

TEST(StatusFrame, ExampleTitleThatFitsWithThreeMinutesLeft) {
  Player p = playing("Artist - Song", 180, 0);
  std::string frame = vorl::STATUSFRAME(p, 80);
  EXPECT_EQ(frame, ESC + "[0;37m" + "playing " + ESC + "[0;33m" + "Artist - Song" + ESC + "[0;37m" +
                       " -03:00" + ESC + "[K" + "\n" +
                       // the bar: 8 + 13 + 7 = 28 columns, nothing played yet
                       ESC + "[1;33m" + ESC + "[0;37m" + glyphs(28) + ESC + "[K" + ESC + "[F");
  EXPECT_EQ(p.PROGRESS, " -03:00");
  EXPECT_EQ(p.VISIBLETITLE, "Artist - Song");
}

TEST(StatusFrame, HalfPlayedBarAndTimePlayed) {
  Player p = playing("Song", 180, 90);
  p.TIMEVIS = -1;
  std::string frame = vorl::STATUSFRAME(p, 80);
  // 8 + 4 + 6 = 18 columns, half of them played
  EXPECT_EQ(frame, ESC + "[0;37mplaying " + ESC + "[0;33mSong" + ESC + "[0;37m 01:30" + ESC + "[K\n" +
                       ESC + "[1;33m" + glyphs(9) + ESC + "[0;37m" + glyphs(9) + ESC + "[K" + ESC + "[F");
  EXPECT_EQ(p.PERCENT, 50);
}

TEST(StatusFrame, NoTrackLoaded) {
  Player p = idle_player("standing by");
  std::string frame = vorl::STATUSFRAME(p, 80);
  EXPECT_EQ(p.PROGRESS, "");
  EXPECT_EQ(p.PERCENT, 0);
  EXPECT_EQ(p.FIXEDWIDTH, 8);
  EXPECT_EQ(frame, ESC + "[0;37mwaiting " + ESC + "[0;33mstanding by" + ESC + "[0;37m" + ESC + "[K\n" +
                       ESC + "[1;33m" + ESC + "[0;37m" + glyphs(19) + ESC + "[K" + ESC + "[F");
}

TEST(StatusFrame, Widths) {
  struct Case {
    int32_t termwidth;
    int16_t maxwidth;
    int16_t timevis;
    bool track;
    int16_t tw, fixed, maxtitle;
  };
  const Case cases[] = {
      {80, 0, 1, true, 80, 15, 65},   {80, 60, 1, true, 60, 15, 45},
      {80, 120, 1, true, 80, 15, 65}, {80, 0, -1, true, 80, 14, 66},
      {80, 0, 1, false, 80, 8, 72},   {-1, 40, 1, true, 1, 15, 1},
      {0, 0, 1, false, 1, 8, 1},      {10, 0, 1, true, 10, 15, 1},
  };
  for (const Case& c : cases) {
    Player p = c.track ? playing("x", 100, 0) : idle_player("x");
    p.MAXWIDTH = c.maxwidth;
    p.TIMEVIS = c.timevis;
    vorl::STATUSFRAME(p, c.termwidth);
    EXPECT_EQ(p.TW, c.tw) << c.termwidth << " " << c.maxwidth;
    EXPECT_EQ(p.FIXEDWIDTH, c.fixed) << c.termwidth << " " << c.maxwidth;
    EXPECT_EQ(p.MAXTITLEWIDTH, c.maxtitle) << c.termwidth << " " << c.maxwidth;
  }
}

// The window shown at a given offset, for a player whose title window is `window`
// columns wide (no track: the fixed part is the 8-column state word).
std::string window_at(const std::string& title, int16_t window, int16_t offset) {
  Player p = idle_player(title);
  p.MARQUEEOFFSET = offset;
  p.MARQUEEFRAME = 1;  // no move in this pass
  vorl::STATUSFRAME(p, 8 + window);
  EXPECT_EQ(p.MAXTITLEWIDTH, window);
  EXPECT_EQ(p.MARQUEEOFFSET, offset);
  return p.VISIBLETITLE;
}

TEST(ScrollingTitle, WindowsOverTheRing) {
  EXPECT_EQ(window_at("ABCDEFGHIJ", 6, 0), "ABCDEF");
  EXPECT_EQ(window_at("ABCDEFGHIJ", 6, 7), "HIJ AB");
  EXPECT_EQ(window_at("ABCDEFGHIJ", 6, 10), " ABCDE");
  EXPECT_EQ(window_at("AB日本CD", 5, 0), "AB日 ");
  EXPECT_EQ(window_at("AB日本CD", 5, 1), "B日本");
  EXPECT_EQ(window_at("AB日本CD", 5, 2), "日本C");
}

TEST(ScrollingTitle, MovesEveryFourthPassAndWrapsAtTheRingsEnd) {
  Player p = idle_player("ABCDEFGHIJ");
  std::vector<std::string> shown;
  std::vector<int16_t> offsets;
  for (int pass = 0; pass < 8; ++pass) {
    vorl::STATUSFRAME(p, 14);
    shown.push_back(p.VISIBLETITLE);
    offsets.push_back(p.MARQUEEOFFSET);
  }
  EXPECT_EQ(p.PADDEDTITLE, "ABCDEFGHIJ ");
  EXPECT_EQ(p.PADDEDLENGTH, 11);
  EXPECT_EQ(offsets, (std::vector<int16_t>{0, 0, 0, 1, 1, 1, 1, 2}));
  EXPECT_EQ(shown[3], "ABCDEF");  // the move shows from the next pass on
  EXPECT_EQ(shown[4], "BCDEFG");
  EXPECT_EQ(p.MARQUEEFRAME, 8);

  p.MARQUEEOFFSET = 10;
  p.MARQUEEFRAME = 3;
  vorl::STATUSFRAME(p, 14);
  EXPECT_EQ(p.VISIBLETITLE, " ABCDE");
  EXPECT_EQ(p.MARQUEEOFFSET, 0);

  // The frame count wraps without breaking the rhythm.
  p.MARQUEEFRAME = 32767;
  vorl::STATUSFRAME(p, 14);
  EXPECT_EQ(p.MARQUEEFRAME, -32768);
  EXPECT_EQ(p.MARQUEEOFFSET, 1);
}

TEST(ScrollingTitle, TitleExactlyAsWideAsTheWindowDoesNotScroll) {
  Player p = idle_player("ABCDEF");
  p.MARQUEEOFFSET = 3;
  vorl::STATUSFRAME(p, 14);
  EXPECT_EQ(p.VISIBLETITLE, "ABCDEF");
  EXPECT_EQ(p.MARQUEEOFFSET, 0);
  EXPECT_EQ(p.MARQUEEFRAME, 0);
  p.SONGNAME = "ABCDEFG";
  vorl::STATUSFRAME(p, 14);
  EXPECT_EQ(p.VISIBLETITLE, "ABCDEF");
  EXPECT_EQ(p.MARQUEEFRAME, 1);
}

TEST(ScrollingTitle, BarAsWideAsTheDisplayWhileScrolling) {
  Player p = playing("A rather long title for a narrow console", 100, 0);
  std::string frame = vorl::STATUSFRAME(p, 30);
  EXPECT_EQ(p.PROGRESSBAR, vorl::BAR(30, 0, 11, 7));
  EXPECT_EQ(vorl::UWIDTH(p.VISIBLETITLE), 15);
}

std::string repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Titles past 16-bit counts, as a track with only a title shows them (" - " and the
// title): one whose ring is exactly 65,536 code points, and one 40,003 columns wide.
// Each scrolls through its 65-column window like a short title: the frame is as wide
// as the display, and the window moves on every fourth pass and wraps at the ring's end.
TEST(ScrollingTitle, TitlesOfAnyLengthScrollThroughTheirWindow) {
  const std::string sun = "\xe6\x97\xa5";  // U+65E5, 2 columns
  struct Case {
    const char* name;
    std::string title;
    int32_t ring_length, title_width;
    std::string at0, at1, last;  // the windows at offsets 0, 1 and ring_length - 1
  };
  const Case cases[] = {
      {"ring of 65,536 code points", " - " + repeat(sun, 1000) + repeat("A", 64532), 65536, 3 + 2000 + 64532,
       " - " + repeat(sun, 31), "- " + repeat(sun, 31) + " ", "  - " + repeat(sun, 30) + " "},
      {"40,003 columns", " - " + repeat("A", 40000), 40004, 40003, " - " + repeat("A", 62),
       "- " + repeat("A", 63), "  - " + repeat("A", 61)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player p = playing(c.title, 100, 0);
    std::vector<std::string> shown;
    for (int pass = 0; pass < 5; ++pass) {
      std::string frame = vorl::STATUSFRAME(p, 80);
      shown.push_back(p.VISIBLETITLE);
      EXPECT_EQ(frame, ESC + "[0;37mplaying " + ESC + "[0;33m" + p.VISIBLETITLE + ESC + "[0;37m -01:40" + ESC +
                           "[K\n" + vorl::BAR(80, 0, 11, 7) + ESC + "[K" + ESC + "[F");
      EXPECT_EQ(vorl::UWIDTH(p.VISIBLETITLE), 65);
    }
    EXPECT_EQ(p.PADDEDLENGTH, c.ring_length);
    EXPECT_EQ(p.CURRENTSONGWIDTH, c.title_width);
    EXPECT_EQ(shown[0], c.at0);
    EXPECT_EQ(shown[3], c.at0);
    EXPECT_EQ(shown[4], c.at1);  // moved after the fourth pass
    EXPECT_EQ(p.MARQUEEOFFSET, 1);

    p.MARQUEEOFFSET = c.ring_length - 1;
    p.MARQUEEFRAME = 3;
    vorl::STATUSFRAME(p, 80);
    EXPECT_EQ(p.VISIBLETITLE, c.last);
    EXPECT_EQ(p.MARQUEEOFFSET, 0);
  }
}

// The frame's lines as a terminal shows them: the text between the sequences.
std::vector<std::string> shown_lines(const std::string& frame) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == '\x1b') {
      i += 2;
      while (i < frame.size() && !(frame[i] >= 0x40 && frame[i] <= 0x7E)) ++i;
    } else if (frame[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += frame[i];
    }
  }
  return lines;
}

// Columns of a shown line: the title line's by the display's rule, the bar's one for
// each of its glyphs.
int32_t columns(const std::string& line, bool bar) {
  if (!bar) return vorl::UWIDTH(line);
  int32_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<std::string> sequences(const std::string& frame) {
  std::vector<std::string> found;
  for (size_t i = frame.find('\x1b'); i != std::string::npos; i = frame.find('\x1b', i + 1)) {
    size_t end = i + 2;
    while (end < frame.size() && !(frame[end] >= 0x40 && frame[end] <= 0x7E)) ++end;
    found.push_back(frame.substr(i, end + 1 - i));
  }
  return found;
}

TEST(NarrowTerminal, AThreeMinuteTrackAtFifteenColumnsLosesTheTimesLastDigit) {
  Player p = playing("ABC", 180, 0);
  std::string frame = vorl::STATUSFRAME(p, 15);
  EXPECT_EQ(frame, ESC + "[0;37m" + "playing " + ESC + "[0;33m" + "A" + ESC + "[0;37m" + " -03:0" + ESC + "[K" +
                       "\n" + ESC + "[1;33m" + ESC + "[0;37m" + glyphs(15) + ESC + "[K" + ESC + "[F");
  // What the player keeps of the pass is the whole display's.
  EXPECT_EQ(p.VISIBLETITLE, "A");
  EXPECT_EQ(p.PROGRESSBAR, vorl::BAR(16, 0, 11, 7));
}

// Below the sixteen columns of the state word, a one-column window and the time, no
// line is wider than the terminal: each keeps what fits of its text and every
// sequence, and the title goes on scrolling as on a wider display.
TEST(NarrowTerminal, NoLineIsWiderThanTheTerminalAndTheTitleStillScrolls) {
  struct Case {
    const char* name;
    std::string title;
    bool track;
    int16_t timevis, nyan;
  };
  const Case cases[] = {
      {"time left", "ABCDEFGHIJ", true, 1, 0},
      {"time played", "ABCDEFGHIJ", true, -1, 0},
      {"no track", "standing by", false, 1, 0},
      {"wide code points", "日本語のタイトル", true, 1, 0},
      {"rainbow", "ABCDEFGHIJ", true, 1, -1},
  };
  for (int32_t width : {15, 9, 5, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width) + " columns");
      Player p = c.track ? playing(c.title, 180, 30) : idle_player(c.title);
      p.TIMEVIS = c.timevis;
      p.NYAN = c.nyan;
      // The same display, capped at this width on a terminal wide enough for all of it.
      Player whole = p;
      whole.MAXWIDTH = int16_t(width);
      std::vector<int16_t> offsets;
      for (int pass = 0; pass < 8; ++pass) {
        const double rainbow = vorl::OFFSET;
        const std::string frame = vorl::STATUSFRAME(p, width);
        vorl::OFFSET = rainbow;
        const std::string uncut = vorl::STATUSFRAME(whole, 200);
        const std::vector<std::string> lines = shown_lines(frame), full = shown_lines(uncut);
        ASSERT_EQ(lines.size(), 2u);
        ASSERT_EQ(full.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
          EXPECT_LE(columns(lines[k], k == 1), width) << lines[k];
          EXPECT_EQ(full[k].rfind(lines[k], 0), 0u) << "a cut line is the start of the whole one";
          if (lines[k].size() < full[k].size()) {
            // Cut only where the next code point (both columns of a wide one) would not fit.
            size_t next = lines[k].size() + 1;
            while (next < full[k].size() && (static_cast<unsigned char>(full[k][next]) & 0xC0) == 0x80) ++next;
            EXPECT_GT(columns(full[k].substr(0, next), k == 1), width) << lines[k];
          }
        }
        EXPECT_EQ(sequences(frame), sequences(uncut));
        EXPECT_EQ(p.VISIBLETITLE, whole.VISIBLETITLE);
        offsets.push_back(p.MARQUEEOFFSET);
      }
      EXPECT_EQ(offsets, (std::vector<int16_t>{0, 0, 0, 1, 1, 1, 1, 2}));
    }
  }
}

TEST(Percent, RoundedToEvenAndClamped) {
  struct Case {
    double length, elapsed;
    int16_t percent;
  };
  const Case cases[] = {{200, 101, 50}, {200, 3, 2}, {200, 1, 0}, {200, 250, 100},
                        {200, 200, 100}, {0, 5, 0}};
  for (const Case& c : cases) {
    Player p = playing("x", c.length, c.elapsed);
    p.NOOUTPUT = -1;
    vorl::STATUSFRAME(p, 80);
    EXPECT_EQ(p.PERCENT, c.percent) << c.elapsed << " of " << c.length;
  }
  Player p = playing("x", 0, 0);
  vorl::STATUSFRAME(p, 80);
  EXPECT_EQ(p.PROGRESS, " -00:00");
  Player past = playing("x", 200, 250);
  vorl::STATUSFRAME(past, 80);
  EXPECT_EQ(past.PROGRESS, " -00:00");
}

TEST(Rainbow, TitleLineWithoutTheTitleColour) {
  Player p = playing("Song", 100, 0);
  p.NYAN = -1;
  std::string frame = vorl::STATUSFRAME(p, 80);
  std::string line = frame.substr(0, frame.find('\n'));
  EXPECT_EQ(line.find(ESC + "[0;33m"), std::string::npos);
  EXPECT_NE(line.find(ESC + "[0m" + ESC + "[0;37m -01:40"), std::string::npos);

  Player empty = playing("", 100, 0);
  empty.NYAN = -1;
  double offset = vorl::OFFSET;
  frame = vorl::STATUSFRAME(empty, 80);
  EXPECT_EQ(frame.substr(0, frame.find('\n')), ESC + "[0;37mplaying " + ESC + "[0;37m -01:40" + ESC + "[K");
  EXPECT_EQ(vorl::OFFSET, offset);
}

TEST(StatusStep, NoOutputWritesNothingButStillWorksOutTheTime) {
  Player p = playing("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 200, 101);
  p.NOOUTPUT = -1;
  p.MARQUEEFRAME = 7;
  StdoutCapture out;
  vorl::STATUSSTEP(p);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(p.PERCENT, 50);
  EXPECT_EQ(p.PROGRESS, " -01:39");
  EXPECT_EQ(p.MARQUEEFRAME, 7);
  EXPECT_EQ(p.VISIBLETITLE, "");
}

TEST(StatusStep, WritesTheFrameOfThePass) {
  Player p = playing("Song", 100, 0);
  Player copy = p;
  StdoutCapture out;
  vorl::STATUSSTEP(p);
  // Standard output is a file here: the width query fails and the display is 1 column.
  EXPECT_EQ(out.text(), vorl::STATUSFRAME(copy, -1));
  EXPECT_EQ(p.TW, 1);
}

}  // namespace
