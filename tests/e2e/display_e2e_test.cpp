// The status display as a person sees it: the player's output fed through a model of
// the terminal, frame by frame, at narrow, usual and wide terminals and across
// resizes. Every frame must be drawn over the previous one on the same two rows, wide
// titles must scroll by columns, and the way out must leave the two rows empty.
#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"
#include "tests/e2e/screen.h"

namespace {

using e2e::PtyProcess;
using e2e::Screen;

const std::string kFrameEnd = "\x1b[K\x1b[F";
const size_t kCursorOffLength = 6;  // ESC "[?25l", the first thing the player writes

// Reads until `count` more frames have come after byte `from`; answers where the last
// of them ends.
size_t wait_frames(PtyProcess& p, int count, size_t from, double timeout = 10) {
  size_t at = from;
  for (int i = 0; i < count; ++i) {
    if (!p.read_until(kFrameEnd, timeout, at)) return std::string::npos;
    at = p.output().find(kFrameEnd, at) + kFrameEnd.size();
  }
  return at;
}

// The output split at the frame ends: [0] is what came before the first frame, the
// last piece is what came after the last one.
std::vector<std::string> split_frames(const std::string& out) {
  std::vector<std::string> pieces;
  size_t start = out.find("\x1b[0;37m");  // the first frame's first sequence
  if (start == std::string::npos) return {out};
  pieces.push_back(out.substr(0, start));
  // A frame opens with the state word's colour; the shutdown sequence, which also ends
  // in ESC "[K" ESC "[F", does not.
  while (out.compare(start, 7, "\x1b[0;37m") == 0) {
    size_t end = out.find(kFrameEnd, start);
    if (end == std::string::npos) break;
    end += kFrameEnd.size();
    pieces.push_back(out.substr(start, end - start));
    start = end;
  }
  pieces.push_back(out.substr(start));
  return pieces;
}

// Columns of a frame's title line by the player's rule.
int frame_width(const std::string& frame) {
  return e2e::display_width(e2e::strip_sequences(frame.substr(0, frame.find("\r\n"))));
}

// What the title window shows at each offset of the ring "title + blank", `room`
// columns wide, a wide code point never in the last free column.
std::vector<std::string> windows(const std::string& title, int room) {
  std::vector<std::string> ring = e2e::code_points(title + " ");
  std::vector<std::string> out;
  for (size_t offset = 0; offset < ring.size(); ++offset) {
    std::string shown;
    int used = 0;
    for (size_t idx = 0;; ++idx) {
      const std::string& cp = ring[(offset + idx) % ring.size()];
      int w = e2e::display_width(cp);
      if (used + w > room) break;
      shown += cp;
      used += w;
    }
    shown.append(size_t(room - used), ' ');
    out.push_back(shown);
  }
  return out;
}

struct Drawn {
  std::string state, title, time;
};

// Splits a title row into state word, title and time text (" -MM:SS" or " MM:SS").
bool parse_row(const std::string& row, Drawn& d) {
  static const std::regex pattern("^(playing |paused  |stopped |waiting )(.*?)( -?[0-9]{2}:[0-9]{2})?$");
  std::smatch m;
  if (!std::regex_match(row, m, pattern)) return false;
  d = {m[1], m[2], m[3]};
  return true;
}

// Feeds the output frame by frame and checks that each frame is drawn in place: the
// cursor back at the start of the first status row, both rows in use, nothing on any
// other row, nothing scrolled. The model takes the width of each frame's title line
// from the moment a frame of a new width comes (the terminal was resized just before).
// Answers the title row of every frame.
std::vector<std::string> replay(const std::string& out, int columns, bool follow_width) {
  Screen screen(columns, 24);
  std::vector<std::string> pieces = split_frames(out);
  screen.feed(pieces.front());
  const int first = screen.row();
  // What start-up printed above the display stays as it was.
  std::vector<std::string> above;
  for (int r = 0; r < first; ++r) above.push_back(screen.text(r));
  auto rows_in_use_below = [&] {
    std::vector<int> out;
    for (int r : screen.other_rows_in_use(first))
      if (r > first) out.push_back(r);
    return out;
  };
  auto rows_above = [&] {
    std::vector<std::string> out;
    for (int r = 0; r < first; ++r) out.push_back(screen.text(r));
    return out;
  };
  std::vector<std::string> rows;
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    const int w = frame_width(pieces[i]);
    if (follow_width && w != screen.columns()) screen.resize(w);
    screen.feed(pieces[i]);
    SCOPED_TRACE("frame " + std::to_string(i) + ": " + ::testing::PrintToString(pieces[i]));
    EXPECT_EQ(screen.row(), first);
    EXPECT_EQ(screen.column(), 0);
    EXPECT_EQ(screen.scrolled(), 0);
    EXPECT_EQ(rows_in_use_below(), std::vector<int>{});
    EXPECT_EQ(rows_above(), above);
    EXPECT_EQ(screen.used_columns(first + 1), w) << "the bar is as wide as the line";
    EXPECT_LE(screen.used_columns(first), w);
    EXPECT_FALSE(screen.cursor_visible());
    rows.push_back(screen.text(first));
    if (::testing::Test::HasFailure()) break;
  }
  screen.feed(pieces.back());
  EXPECT_EQ(screen.unknown(), std::vector<std::string>{});
  // The way out: both rows erased, the cursor back where the display began, and shown.
  EXPECT_EQ(screen.row(), first);
  EXPECT_EQ(screen.column(), 0);
  EXPECT_EQ(screen.used_columns(first), 0) << screen.text(first);
  EXPECT_EQ(screen.used_columns(first + 1), 0) << screen.text(first + 1);
  EXPECT_TRUE(screen.cursor_visible());
  return rows;
}

struct WidthCase {
  std::string name;
  int columns;
  std::string artist;
  std::string title;
  std::vector<std::string> options = {};
  bool server = false;  // nothing to play: "standing by" is the title
};

// Distinct ideographs from U+4E00 on, `count` of them (2 columns each).
std::string ideographs(int count, uint32_t first = 0x4E00) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    uint32_t v = first + uint32_t(i);
    out += char(0xE0 | (v >> 12));
    out += char(0x80 | ((v >> 6) & 0x3F));
    out += char(0x80 | (v & 0x3F));
  }
  return out;
}

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class StatusAtWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(StatusAtWidth, IsDrawnInPlaceAndTheTitleScrollsByColumns) {
  const WidthCase& c = GetParam();
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_tagged_wav(box.path("t.wav"), 3, c.artist, c.title));
  std::vector<std::string> args = c.options;
  args.push_back(c.server ? "--server" : "t.wav");
  auto p = e2e::start_vorl(box, args, c.columns);
  // 28 frames: long enough for the scrolling title to move at least six times.
  ASSERT_NE(wait_frames(*p, 28, 0), std::string::npos) << p->output();
  p->send_keys("q");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p);

  const std::string song = c.server ? "standing by" : c.artist + " - " + c.title;
  const int room = c.columns - (c.server ? 8 : 15);  // the state word and " -MM:SS"
  const bool scrolls = e2e::display_width(song) > room;
  std::vector<std::string> rows = replay(p->output(), c.columns, false);
  ASSERT_GE(rows.size(), 28u);
  std::vector<std::string> shown = windows(song, room);
  int last_offset = 0, moves = 0;
  for (const std::string& row : rows) {
    Drawn d;
    ASSERT_TRUE(parse_row(row, d)) << row;
    EXPECT_EQ(d.state, c.server ? "waiting " : "playing ");
    // With nothing after the title, the screen's row ends where its last blank began.
    if (c.server && scrolls && e2e::display_width(d.title) < room) d.title.append(size_t(room - e2e::display_width(d.title)), ' ');
    if (!scrolls) {
      EXPECT_EQ(d.title, song);
      continue;
    }
    EXPECT_EQ(e2e::display_width(d.title), room) << d.title;
    // The window stands where it stood or has moved one code point on.
    const int n = int(shown.size());
    if (d.title == shown[size_t(last_offset)]) continue;
    ASSERT_EQ(d.title, shown[size_t((last_offset + 1) % n)]) << "after offset " << last_offset;
    last_offset = (last_offset + 1) % n;
    ++moves;
  }
  if (scrolls) {
    EXPECT_GE(moves, 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, StatusAtWidth,
    ::testing::Values(
        WidthCase{"Narrow_Cjk", 20, "歌手", "東京の夜"},
        WidthCase{"Narrow_Ascii", 20, "Band", "Song"},
        // "김민수 - " and 28 ideographs: 65 columns, all the room there is at 80.
        WidthCase{"Usual_HangulAndCjkFitExactly", 80, "김민수", ideographs(28)},
        WidthCase{"Usual_OneColumnTooMany", 80, "김민수x", ideographs(28)},
        WidthCase{"Wide_FullwidthEmojiAndCjk", 200, "ＡＢＣ😀", ideographs(90, 0x5000) + "end"},
        WidthCase{"Wide_ShortTitle", 200, "a", "b"},
        // Rainbow colours around every code point change nothing of the columns.
        WidthCase{"Narrow_RainbowCjk", 20, "歌手", "東京の夜", {"-N"}},
        WidthCase{"Wide_RainbowMixed", 200, "ＡＢＣ😀", ideographs(90, 0x5000) + "end", {"--nyan"}},
        // Standing by: no time text, so eight columns for the title at 16.
        WidthCase{"Narrow_StandingBy", 16, "", "", {}, true},
        WidthCase{"Usual_StandingBy", 80, "", "", {}, true}),
    [](const ::testing::TestParamInfo<WidthCase>& info) { return info.param.name; });

// Windows written out by hand from the scrolling rule's own examples, so that a
// misreading shared by the player and `windows()` above cannot pass.
struct LiteralWindows {
  std::string name;
  std::string stem;  // an untagged file: its name is the title
  int columns;
  std::vector<std::string> shown;  // the window at offsets 0, 1, 2 ... of the ring
};

void PrintTo(const LiteralWindows& c, std::ostream* os) { *os << c.name; }

class TitleWindow : public ::testing::TestWithParam<LiteralWindows> {};

TEST_P(TitleWindow, MovesThroughTheWindowsWrittenOut) {
  const LiteralWindows& c = GetParam();
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path(c.stem + ".wav"), 60, 8000, 1));
  auto p = e2e::start_vorl(box, {c.stem + ".wav"}, c.columns);
  // A move every fourth frame: enough frames to go round the ring and start again.
  const int frames = int(c.shown.size() + 3) * 4 + 8;
  ASSERT_NE(wait_frames(*p, frames, 0, 20), std::string::npos) << p->output();
  p->send_keys("q");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();

  std::vector<std::string> seen;
  for (const std::string& row : replay(p->output(), c.columns, false)) {
    Drawn d;
    ASSERT_TRUE(parse_row(row, d)) << row;
    if (seen.empty() || seen.back() != d.title) seen.push_back(d.title);
  }
  ASSERT_GE(seen.size(), c.shown.size() + 2);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], c.shown[i % c.shown.size()]) << "window " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, TitleWindow,
    ::testing::Values(
        // Six columns of room (21 - 15): the ring "ABCDEFGHIJ " of 11 code points.
        LiteralWindows{"Ascii",
                       "ABCDEFGHIJ",
                       21,
                       {"ABCDEF", "BCDEFG", "CDEFGH", "DEFGHI", "EFGHIJ", "FGHIJ ", "GHIJ A", "HIJ AB", "IJ ABC",
                        "J ABCD", " ABCDE"}},
        // Five columns (20 - 15): an ideograph never goes into the last free column,
        // a blank takes it instead.
        LiteralWindows{"Cjk",
                       "AB日本CD",
                       20,
                       {"AB日 ", "B日本", "日本C", "本CD ", "CD AB", "D AB ", " AB日"}}),
    [](const ::testing::TestParamInfo<LiteralWindows>& info) { return info.param.name; });

TEST(StatusDisplay, FollowsTheTerminalAcrossResizes) {
  e2e::Sandbox box;
  const std::string title = ideographs(100);  // scrolls at every width below
  ASSERT_TRUE(e2e::write_tagged_wav(box.path("t.wav"), 10, "x", title));
  auto p = e2e::start_vorl(box, {"t.wav"}, 80);
  size_t at = wait_frames(*p, 5, 0);
  ASSERT_NE(at, std::string::npos) << p->output();
  for (int columns : {20, 200, 80}) {
    p->resize(columns, 24);
    // The player asks for the width in every pass: a frame of the new width comes soon.
    bool seen = false;
    for (int i = 0; i < 60 && !seen; ++i) {
      size_t next = wait_frames(*p, 1, at);
      ASSERT_NE(next, std::string::npos) << p->output().substr(at);
      seen = frame_width(p->output().substr(at, next - at)) == columns;
      at = next;
    }
    ASSERT_TRUE(seen) << "no frame of " << columns << " columns";
    at = wait_frames(*p, 3, at);
    ASSERT_NE(at, std::string::npos);
  }
  p->send_keys("q");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p);

  // Frames come in the order of the widths, each filling its terminal exactly.
  std::vector<int> widths;
  const std::vector<std::string> pieces = split_frames(p->output());
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    int w = frame_width(pieces[i]);
    if (widths.empty() || widths.back() != w) widths.push_back(w);
  }
  EXPECT_EQ(widths, (std::vector<int>{80, 20, 200, 80}));
  replay(p->output(), 80, true);
}

// Below the sixteen columns of the state word, a one-column title window and the time
// left, each line is cut at the terminal's edge: no frame wraps onto a third row, and
// at 15 columns the one title column still walks through "Band - Song ".
TEST(StatusDisplay, NarrowerThanTheStatusLineEachFrameStaysOnItsTwoRows) {
  for (int columns : {15, 5, 1}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    e2e::Sandbox box;
    ASSERT_TRUE(e2e::write_tagged_wav(box.path("t.wav"), 25, "Band", "Song"));
    auto p = e2e::start_vorl(box, {"t.wav"}, columns);
    // Long enough for the title to move at least four times.
    ASSERT_NE(wait_frames(*p, 24, 0), std::string::npos) << p->output();
    p->send_keys("q");
    ASSERT_EQ(p->wait_exit(10), 0) << p->output();
    e2e::expect_left_clean(*p);
    const std::vector<std::string> rows = replay(p->output(), columns, false);
    ASSERT_GE(rows.size(), 24u);
    std::string seen;
    for (const std::string& row : rows) {
      EXPECT_EQ(std::string("playing ").substr(0, size_t(columns)), row.substr(0, std::min<size_t>(8, row.size())));
      EXPECT_LE(e2e::display_width(row), columns) << row;
      if (columns == 15) {
        ASSERT_EQ(row.size(), 15u) << row;
        EXPECT_EQ(row.substr(9), " -00:2") << row;  // 20 to 25 seconds left, the last digit cut
        if (seen.empty() || seen.back() != row[8]) seen += row[8];
      }
    }
    if (columns == 15) {
      EXPECT_GE(seen.size(), 4u) << seen;
      EXPECT_EQ(std::string("Band - Song Band").find(seen), 0u) << seen;
    }
  }
}

// A FLAC file of a short tone whose only tag is a TITLE of any length: libsndfile
// writes the sound, and a Vorbis comment block goes in after the stream information.
bool write_titled_flac(const std::string& path, const std::string& title) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<short> samples(8000 * 5, 1000);
  bool ok = sf_writef_short(f, samples.data(), sf_count_t(samples.size())) == sf_count_t(samples.size());
  if (sf_close(f) != 0 || !ok) return false;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (bytes.compare(0, 4, "fLaC") != 0) return false;
  // The metadata blocks as they are, the last one's mark cleared.
  std::vector<std::string> blocks;
  size_t at = 4;
  for (bool last = false; !last && at + 4 <= bytes.size();) {
    auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
    last = (b(0) & 0x80) != 0;
    size_t size = 4 + (b(1) << 16 | b(2) << 8 | b(3));
    blocks.push_back(bytes.substr(at, size));
    blocks.back()[0] = char(b(0) & 0x7F);
    at += size;
  }
  auto le32 = [](size_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
  };
  const std::string field = "TITLE=" + title;
  const std::string comment = le32(4) + "test" + le32(1) + le32(field.size()) + field;
  const size_t n = comment.size();
  blocks.insert(blocks.begin() + 1, std::string{char(4), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF), char(n & 0xFF)} + comment);
  blocks.back()[0] = char(uint8_t(blocks.back()[0]) | 0x80);
  std::string out = "fLaC";
  for (const std::string& block : blocks) out += block;
  out += bytes.substr(at);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
  return true;
}

std::string repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Titles whose counts do not fit 16 bits scroll like any other: a ring of exactly
// 65,536 code points (which once divided by zero) and a title 40,003 columns wide
// (which once "fitted" and was written whole in every pass).
TEST(StatusDisplay, TitlesOfAnyLengthScrollInTheirWindow) {
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"ring65536", repeat("\xe6\x97\xa5", 1000) + repeat("A", 64532)},
      {"wide40000", repeat("A", 40000)},
  };
  for (const auto& [name, title] : titles) {
    SCOPED_TRACE(name);
    e2e::Sandbox box;
    ASSERT_TRUE(write_titled_flac(box.path(name + ".flac"), title));
    auto p = e2e::start_vorl(box, {name + ".flac"}, 80);
    // Enough frames for the window to move at least twice.
    ASSERT_NE(wait_frames(*p, 12, 0), std::string::npos) << p->output().substr(0, 2000);
    p->send_keys("q");
    ASSERT_EQ(p->wait_exit(10), 0) << p->output().substr(0, 2000);
    e2e::expect_left_clean(*p);

    const std::vector<std::string> pieces = split_frames(p->output());
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
      EXPECT_EQ(frame_width(pieces[i]), 80);
      EXPECT_LT(pieces[i].size(), 1000u) << "a frame holds only its window of the title";
    }
    std::vector<std::string> rows = replay(p->output(), 80, false);
    ASSERT_GE(rows.size(), 12u);
    const std::vector<std::string> shown = windows(" - " + title.substr(0, 300), 65);
    std::vector<std::string> seen;
    for (const std::string& row : rows) {
      Drawn d;
      ASSERT_TRUE(parse_row(row, d)) << row;
      EXPECT_EQ(d.state, "playing ");
      if (seen.empty() || seen.back() != d.title) seen.push_back(d.title);
    }
    ASSERT_GE(seen.size(), 3u) << "the title moves";
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], shown[k]) << k;
  }
}

}  // namespace

// A file name is outside input like a tag: without tags it becomes the title, and
// control bytes in it must neither move the cursor nor reach the terminal as commands.
TEST(StatusDisplay, ControlBytesInAFileNameStayOffTheTerminal) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"two\nlines", "two?lines"},
      {"tab\there", "tab?here"},
      {"clear\x1b[2Jscreen", "clear?[2Jscreen"},
      {"title\x1b]0;gotcha\x07", "title?]0;gotcha?"},
      {"csi\xc2\x9b" "2J", "csi?2J"},
  };
  for (const auto& [name, shown] : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    e2e::Sandbox box;
    ASSERT_TRUE(e2e::write_wav(box.path(name + ".wav"), 3, 8000, 1));
    auto p = e2e::start_vorl(box, {name + ".wav"});
    ASSERT_NE(wait_frames(*p, 4, 0), std::string::npos) << p->output();
    p->send_keys("q");
    ASSERT_EQ(p->wait_exit(10), 0) << p->output();
    e2e::expect_left_clean(*p);
    for (const std::string& row : replay(p->output(), 80, false)) EXPECT_EQ(row.substr(0, 8 + shown.size()), "playing " + shown);
  }
  // Tags lose their bytes below 32 when they are read; DEL and C1 controls are shown
  // as "?" as in names.
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_tagged_wav(box.path("t.wav"), 3, "del\x7f", "csi\xc2\x9b" "2J"));
  auto p = e2e::start_vorl(box, {"t.wav"});
  ASSERT_NE(wait_frames(*p, 4, 0), std::string::npos) << p->output();
  p->send_keys("q");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  for (const std::string& row : replay(p->output(), 80, false)) EXPECT_EQ(row.substr(0, 21), "playing del? - csi?2J");
}

// Lines printed at start-up stay above the display; a shorter title after a longer
// one leaves nothing of the longer behind; the time played is as wide as it says.
TEST(StatusDisplay, StartUpLinesTrackChangesAndTimePlayedDrawInPlace) {
  e2e::Sandbox box;
  const std::string long_name = "a-long-name-that-fills-most-of-the-line-before-the-time-text";
  ASSERT_TRUE(e2e::write_wav(box.path(long_name + ".wav"), 0.6, 8000, 1));
  ASSERT_TRUE(e2e::write_wav(box.path("b.wav"), 0.6, 8000, 1));
  box.write_file("config/vorl.conf", "Unknown=1\n");
  auto p = e2e::start_vorl(box, {"missing.wav", long_name + ".wav", "b.wav"});
  ASSERT_TRUE(p->read_until("\x1b[0;33mb\x1b", 10)) << p->output();
  p->send_keys("t");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p);
  std::vector<std::string> rows = replay(p->output(), 80, false);
  ASSERT_FALSE(rows.empty());
  // The first frame may come a moment into the sound: the time left is then a second or
  // none, whichever it rounds to.
  EXPECT_EQ(rows.front().rfind("playing " + long_name + " -00:0", 0), 0u) << rows.front();
  EXPECT_EQ(rows.back().rfind("playing b 00:0", 0), 0u) << rows.back();
  e2e::Screen screen(80, 24);
  screen.feed(p->output());
  EXPECT_EQ(screen.text(0), "Config not understood:");
  EXPECT_EQ(screen.text(1), "Unknown=1");
  EXPECT_EQ(screen.text(2), "Not found: missing.wav");
  EXPECT_EQ(screen.row(), 3);
}

// A path from an m3u list reaches the terminal in the last "Error: could not open
// file " line and in the listing a remote control prints: its control bytes are
// printed as "?" too, and so are those of a path named on the command line in a
// "Not found: " line.
TEST(StatusDisplay, PathsInPrintedLinesKeepControlBytesOffTheTerminal) {
  e2e::Sandbox box;
  box.write_file("bad\x1b]52;c;aGk=\x07.wav", "no sound");
  box.write_file("list.m3u", "bad\x1b]52;c;aGk=\x07.wav\r\n");
  auto p = e2e::start_vorl(box, {"--server", "gone\x1b[2J.wav", "list.m3u"});
  ASSERT_TRUE(p->read_until("standing by", 10)) << p->output();
  EXPECT_EQ(e2e::remote(box, {"--playlist"}), "=== Current Playlist ===\r\n   bad?]52;c;aGk=?.wav\r\n");
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  const std::string& out = p->output();
  EXPECT_EQ(out.find("Not found: gone?[2J.wav\r\n"), kCursorOffLength) << ::testing::PrintToString(out.substr(0, 100));
  e2e::expect_left_clean(*p, "Error: could not open file bad?]52;c;aGk=?.wav\r\n");
  e2e::Screen screen(80, 24);
  screen.feed(out);
  EXPECT_EQ(screen.unknown(), std::vector<std::string>{});
}
