// The remote-control words that steer a running player, each sent by a second
// invocation of the binary and seen on the player's display (or heard through SDL's
// disk driver).
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"
#include "tests/e2e/screen.h"

namespace {

using e2e::PtyProcess;
using e2e::StatusRow;
using Check = std::function<bool(const StatusRow&)>;

Check left(const std::string& title, int lo, int hi, const std::string& state = "playing ") {
  return [=](const StatusRow& r) {
    return r.state == state && r.title == title && r.has_time && !r.elapsed && r.seconds >= lo && r.seconds <= hi;
  };
}
using e2e::playing;

struct Step {
  std::vector<std::string> remote;  // a second invocation's arguments; empty: none
  std::string keys;                 // typed on the player's terminal before
  Check until;
  int hold = 0;  // frames after that one which must all stay like `until`
};

struct WordCase {
  std::string name;
  std::vector<std::string> tracks;  // name and length: "a.wav:20"
  std::vector<Step> steps;
  bool ends_alone = false;  // the player runs off the end of its playlist after the steps
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class Word : public ::testing::TestWithParam<WordCase> {};

TEST_P(Word, Acts) {
  e2e::Sandbox box;
  std::vector<e2e::Track> tracks;
  for (const std::string& t : GetParam().tracks) {
    const size_t colon = t.find(':');
    tracks.push_back({t.substr(0, colon), std::stod(t.substr(colon + 1))});
  }
  auto p = e2e::start_playing(box, tracks);
  ASSERT_TRUE(p);
  int n = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++n) + " " + ::testing::PrintToString(step.remote) + step.keys);
    const size_t mark = p->output().size();
    if (!step.keys.empty()) p->send_keys(step.keys);
    if (!step.remote.empty()) {
      EXPECT_EQ(e2e::remote(box, step.remote), "") << "a remote control prints nothing";
    }
    ASSERT_TRUE(e2e::wait_for_row(*p, step.until, 6, mark));
    if (step.hold > 0) {
      const size_t from = p->output().size();
      ASSERT_TRUE(e2e::type_and_wait_passes(*p, "", step.hold));
      e2e::scan_rows(p->output(), from, [&](const StatusRow& r) {
        EXPECT_TRUE(step.until(r)) << r.state << "|" << r.title << "|" << r.seconds;
        return false;
      });
    }
  }
  if (!GetParam().ends_alone) {
    EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  }
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p);
}

const std::vector<std::string> kThree = {"a.wav:20", "b.wav:20", "c.wav:20"};

INSTANTIATE_TEST_SUITE_P(
    Words, Word,
    ::testing::Values(
        WordCase{"PrevGoesBack", kThree, {{{}, "b", playing("b")}, {{"--prev"}, "", playing("a")}}},
        // Before the first entry without repeat all: the first entry again.
        WordCase{"PrevOnTheFirstEntry", kThree, {{{}, "\x1b[C", left("a", 13, 15)}, {{"--prev"}, "", left("a", 19, 20)}}},
        WordCase{"StopThenPlay",
                 kThree,
                 {{{}, "\x1b[C", left("a", 13, 15)},
                  {{"--stop"}, "", left("a", 20, 20, "stopped "), 12},
                  {{"--play"}, "", left("a", 18, 20)}}},
        // "--play" leaves a playing track alone, unlike the key "x" (a restart would
        // show 19 or 20 seconds left).
        WordCase{"PlayDoesNotRestartAPlayingTrack",
                 kThree,
                 {{{}, "\x1b[C", left("a", 13, 15)}, {{"--play"}, "", left("a", 5, 15), 15}}},
        WordCase{"PauseTwiceThenPlayResumes",
                 kThree,
                 {{{}, "\x1b[C", left("a", 13, 15)},
                  {{"--pause"}, "", left("a", 13, 15, "paused  ")},
                  {{"--pause"}, "", left("a", 13, 15, "paused  "), 12},
                  {{"--play"}, "", left("a", 13, 15)}}},
        // Repeat all: after b comes a again; then repeat off runs off the end. The
        // word is sent while a is paused, so a slow remote control cannot miss a's end;
        // it is taken before the key that resumes, which is typed after it.
        WordCase{"RepeatThenRepeatOff",
                 {"a.wav:3", "b.wav:1"},
                 {{{}, "c", left("a", 0, 3, "paused  ")},
                  {{"--repeat"}, "", left("a", 0, 3, "paused  "), 2},
                  {{}, "c", playing("a")},
                  {{}, "", playing("b")},
                  {{}, "", playing("a")},
                  {{"--repeat-off"}, "", playing("b")}},
                 true},
        // Repeat one: a comes round again and b never starts, until repeat is off. At
        // 2.5 seconds the time left reads 2 for a whole second from each start (2.5
        // rounds to even), then 1, then 0.
        WordCase{"RepeatOneThenRepeatOff",
                 {"a.wav:2.5", "b.wav:20"},
                 {{{}, "c", left("a", 0, 3, "paused  ")},
                  {{"--repeat-1"}, "", left("a", 0, 3, "paused  "), 2},
                  {{}, "c", playing("a")},
                  {{}, "", left("a", 0, 0)},
                  {{}, "", left("a", 2, 2)},
                  {{}, "", left("a", 0, 0)},
                  {{}, "", left("a", 2, 2)},
                  {{"--repeat-off"}, "", playing("b")}}},
        // A sound-bank change reopens a playing track where it was.
        WordCase{"SoundbankDefaultKeepsThePosition",
                 kThree,
                 {{{}, "\x1b[C\x1b[C", left("a", 8, 10)}, {{"--soundbank", "default"}, "", left("a", 4, 10), 12}}}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return info.param.name; });

// Reads until the display has taken the width `columns`.
bool wait_width(PtyProcess& p, int columns, size_t from) {
  for (int i = 0; i < 100; ++i) {
    std::vector<int> w = e2e::title_line_widths(p.output(), from);
    if (!w.empty() && w.back() == columns) return true;
    if (!p.read_until("\x1b[F", 1, p.output().size())) return false;
  }
  return false;
}

TEST(RemoteWords, WidthCapsAndFreesTheDisplay) {
  e2e::Sandbox box;
  const std::string name = std::string(200, 'n');  // scrolls at every width here
  ASSERT_TRUE(e2e::write_wav(box.path(name + ".wav"), 20, 8000, 1));
  auto p = e2e::start_vorl(box, {name + ".wav"}, 120);
  ASSERT_TRUE(p->read_until("\x1b[F", 10)) << p->output();
  const size_t mark = p->output().size();
  EXPECT_EQ(e2e::remote(box, {"-w", "40"}), "");
  ASSERT_TRUE(wait_width(*p, 40, mark));
  // Not numbers: nothing changes.
  EXPECT_EQ(e2e::remote(box, {"--width", "1e2"}), "error: --width needs a number (0 = full width)\r\n");
  EXPECT_EQ(e2e::remote(box, {"--width", "0"}), "");
  ASSERT_TRUE(wait_width(*p, 120, mark));
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0);
  EXPECT_EQ(e2e::title_line_widths(p->output(), 0), (std::vector<int>{120, 40, 120}));
}

// Title lines from byte `from` on: whether each was drawn in rainbow colours.
std::vector<bool> rainbow_from(const std::string& out, size_t from) {
  std::vector<bool> lines;
  size_t pos = from;
  for (;;) {
    size_t s = out.find("\x1b[0;37mplaying ", pos);
    if (s == std::string::npos) break;
    size_t e = out.find("\x1b[K\r\n", s);
    if (e == std::string::npos) break;
    const std::string line = out.substr(s, e - s);
    const bool plain = line.find("\x1b[0;33m") != std::string::npos;
    // The rainbow colours every code point and resets before the time text.
    const bool rainbow = line.find("\x1b[0m\x1b[0;37m -") != std::string::npos;
    EXPECT_NE(plain, rainbow) << ::testing::PrintToString(line);
    if (lines.empty() || lines.back() != rainbow) lines.push_back(rainbow);
    pos = e;
  }
  return lines;
}

TEST(RemoteWords, NyanTogglesAndNyanOffEndsTheRainbow) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("rainbow.wav"), 20, 8000, 1));
  auto p = e2e::start_vorl(box, {"rainbow.wav"});
  ASSERT_TRUE(p->read_until("\x1b[F", 10)) << p->output();
  const std::vector<std::pair<std::string, bool>> steps = {
      {"--nyan", true}, {"--nyan", false}, {"--nyan", true}, {"--nyan-off", false}, {"--nyan-off", false}};
  for (const auto& [word, on] : steps) {
    SCOPED_TRACE(word);
    const size_t from = p->output().size();
    EXPECT_EQ(e2e::remote(box, {word}), "");
    bool seen = false;
    for (int i = 0; i < 90 && !seen; ++i) {
      ASSERT_TRUE(p->read_until("\x1b[F", 2, p->output().size()));
      std::vector<bool> now = rainbow_from(p->output(), from);
      seen = !now.empty() && now.back() == on;
    }
    EXPECT_TRUE(seen);
  }
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0);
  EXPECT_EQ(rainbow_from(p->output(), 0), (std::vector<bool>{false, true, false, true, false}));
}

using e2e::listing;

TEST(RemoteWords, ShuffleKeepsThePlayingEntryInPlace) {
  e2e::Sandbox box;
  const std::vector<std::string> args = e2e::names(e2e::eight_tracks());
  auto p = e2e::start_playing(box, e2e::eight_tracks());
  ASSERT_TRUE(p);
  bool changed = false;
  for (int i = 0; i < 3 && !changed; ++i) {
    // The listing's request queues behind the shuffle, and one client is taken a pass.
    EXPECT_EQ(e2e::remote(box, {"--shuffle"}), "");
    std::string current;
    std::vector<std::string> now = listing(box, &current);
    ASSERT_EQ(now.size(), args.size());
    EXPECT_EQ(current, "a.wav");
    EXPECT_EQ(now[0], "a.wav");
    EXPECT_EQ(std::multiset<std::string>(now.begin(), now.end()), std::multiset<std::string>(args.begin(), args.end()));
    changed = now != args;
  }
  EXPECT_TRUE(changed) << "seven entries kept their order three times over";
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0);
}

TEST(RemoteWords, VolumeSetsTheLoudnessAtOnce) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("tone.wav"), 20, 48000, 2));
  const std::string capture = box.path("out.raw");
  auto p = e2e::start_vorl(box, {"tone.wav"}, 80, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
  ASSERT_TRUE(e2e::wait_for_row(*p, playing("tone"), 10, 0)) << p->output();
  // Each value is held for 0.8 seconds of sound once the player has taken it (the
  // message waits in the channel's queue for the next pass); its last quarter is
  // measured.
  struct Level {
    std::string word, value;
    float gain;
  };
  const std::vector<Level> steps = {
      {"--volume", "0", 0.0f}, {"-v", "50", 0.5f},    {"--volume", "+150", 1.0f},
      {"-v", "-5", 0.0f},      {"--volume", "25.", 0.25f}};
  std::vector<size_t> ends;
  for (const Level& level : steps) {
    EXPECT_EQ(e2e::remote(box, {level.word, level.value}), "");
    ASSERT_TRUE(e2e::type_and_wait_passes(*p, "", 2));
    ends.push_back(e2e::wait_for_size(capture, e2e::size_or_zero(capture) + e2e::kCaptureBytesPerSecond * 8 / 10));
  }
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0);
  const float full = 8000.0f / 32768.0f;
  for (size_t i = 1; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].word + " " + steps[i].value);
    ASSERT_GT(ends[i], ends[i - 1]);
    const float peak = e2e::capture_peak(capture, ends[i] - (ends[i] - ends[i - 1]) / 4, ends[i]);
    EXPECT_NEAR(peak, full * steps[i].gain, 0.01f);
  }
}

}  // namespace
