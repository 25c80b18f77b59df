// Every key of the running player, typed on its terminal, seen on its status display
// (and, for the volume, heard through SDL's disk driver).
#include <unistd.h>

#include <cmath>
#include <filesystem>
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

const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D";

// Rows of the track `title` in state `state` with between `lo` and `hi` seconds left.
Check left(const std::string& title, int lo, int hi, const std::string& state = "playing ") {
  return [=](const StatusRow& r) {
    return r.state == state && r.title == title && r.has_time && !r.elapsed && r.seconds >= lo && r.seconds <= hi;
  };
}
using e2e::playing;
Check in_state(const std::string& state) {
  return [=](const StatusRow& r) { return r.state == state; };
}

struct Step {
  std::string keys;
  Check until;      // a frame like this comes within a few seconds
  bool hold = false;  // ... and every one of the next 15 frames is like it too
};

struct KeyCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::string> options = {};
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class Key : public ::testing::TestWithParam<KeyCase> {};

// Three tracks of 20 seconds, a, b and c, in this order.
TEST_P(Key, Acts) {
  e2e::Sandbox box;
  auto p = e2e::start_playing(box, {{"a.wav", 20}, {"b.wav", 20}, {"c.wav", 20}}, GetParam().options);
  ASSERT_TRUE(p);
  ASSERT_TRUE(e2e::wait_for_row(*p, left("a", 19, 20), 10, 0)) << p->output();
  int n = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++n) + " " + ::testing::PrintToString(step.keys));
    const size_t mark = p->output().size();
    p->send_keys(step.keys);
    ASSERT_TRUE(e2e::wait_for_row(*p, step.until, 5, mark))
        << "last row: " << ::testing::PrintToString(e2e::last_row(p->output().substr(mark)).state + "|" +
                                                  e2e::last_row(p->output().substr(mark)).title + "|" +
                                                  std::to_string(e2e::last_row(p->output().substr(mark)).seconds));
    if (step.hold) {
      const size_t from = p->output().size();
      ASSERT_TRUE(e2e::type_and_wait_passes(*p, "", 15));
      int frames = 0;
      e2e::scan_rows(p->output(), from, [&](const StatusRow& r) {
        ++frames;
        EXPECT_TRUE(step.until(r)) << r.state << "|" << r.title << "|" << r.seconds;
        return false;
      });
      EXPECT_GE(frames, 15);
    }
  }
  p->send_keys("q");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Key,
    ::testing::Values(
        KeyCase{"RightSeeksForward", {{kRight, left("a", 13, 15)}, {kRight, left("a", 8, 10)}}},
        KeyCase{"RightNearTheEndMovesOn", {{kRight + kRight + kRight, left("a", 3, 5)}, {kRight, left("b", 19, 20)}}},
        KeyCase{"LeftSeeksBack", {{kRight + kRight, left("a", 8, 10)}, {kLeft, left("a", 13, 15)}}},
        KeyCase{"LeftAtTheStartGoesToThePreviousEntry", {{"b", left("b", 19, 20)}, {kLeft, left("a", 19, 20)}}},
        // Before the first entry without repeat: the first entry again, from its start.
        KeyCase{"LeftOnTheFirstEntryStartsItAgain", {{"", left("a", 17, 18)}, {kLeft, left("a", 19, 20)}}},
        KeyCase{"ZGoesBackToTheStart", {{kRight + kRight, left("a", 8, 10)}, {"z", left("a", 19, 20)}}},
        // Paused in the pass right after b starts (keys are taken one a pass), so "z"
        // comes within b's first 2 seconds however late it is typed.
        KeyCase{"ZAtTheStartGoesToThePreviousEntry",
                {{"bc", left("b", 19, 20, "paused  ")}, {"z", left("a", 19, 20)}}},
        KeyCase{"XRestartsAPlayingTrack", {{kRight + kRight, left("a", 8, 10)}, {"x", left("a", 19, 20)}}},
        KeyCase{"XResumesAPausedTrackAndPlaysAStoppedOne",
                {{kRight + "c", left("a", 13, 15, "paused  ")},
                 {"x", left("a", 13, 15)},
                 {"v", left("a", 20, 20, "stopped ")},
                 {"x", left("a", 19, 20)}}},
        KeyCase{"CAndSpacePauseAndResume",
                {{kRight + "c", left("a", 13, 15, "paused  "), true},
                 {"c", in_state("playing ")},
                 {" ", in_state("paused  ")},
                 {" ", in_state("playing ")}}},
        // Stopped: back at the start, and it stays there.
        KeyCase{"VStops", {{kRight + "v", left("a", 20, 20, "stopped "), true}, {"c", left("a", 19, 20)}}},
        KeyCase{"BMovesOn", {{"b", left("b", 19, 20)}, {"b", left("c", 19, 20)}}},
        KeyCase{"TSwitchesTheTimeShown",
                {{"t", [](const StatusRow& r) { return r.has_time && r.elapsed && r.seconds <= 3; }, true},
                 {"t", left("a", 18, 20)}}},
        // Under repeat one a key's move is no natural end: it moves on and back.
        KeyCase{"RepeatOneStillMovesOnAndBack",
                {{"b", left("b", 19, 20)}, {"z", left("a", 19, 20)}, {kRight + kRight + kRight + kRight, left("b", 19, 20)}},
                {"-r", "1"}},
        // Repeat all: back from the first entry is the last one, on from the last the first.
        KeyCase{"RepeatAllWrapsBothWays", {{kLeft, left("c", 19, 20)}, {"b", left("a", 19, 20)}}, {"-r"}},
        // Caps Lock on: none of the letters acts.
        KeyCase{"UpperCaseLettersDoNothing", {{"QZXCVBTS", left("a", 18, 20), true}}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Terminals send Alt and a letter as ESC and the letter in one write: the player goes
// on as it was (Alt+q is no "q" and no Esc); Esc alone still quits.
TEST(Keys, AltChordsKeepThePlayerRunningAndALoneEscQuits) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("a.wav"), 20, 8000, 1));
  auto p = e2e::start_vorl(box, {"a.wav"});
  ASSERT_TRUE(e2e::wait_for_row(*p, left("a", 19, 20), 10, 0)) << p->output();
  for (const std::string chord : {"\x1bq", "\x1bx", "\x1b" "b"}) {
    SCOPED_TRACE(::testing::PrintToString(chord));
    const size_t mark = p->output().size();
    ASSERT_TRUE(e2e::type_and_wait_passes(*p, chord, 10)) << p->output().substr(mark);
    EXPECT_FALSE(p->exited());
    EXPECT_EQ(e2e::last_row(p->output().substr(mark)).title, "a");
    EXPECT_EQ(e2e::last_row(p->output().substr(mark)).state, "playing ");
  }
  p->send_keys("\x1b");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p);
}

using e2e::listing;

TEST(Keys, SShufflesAroundTheCurrentEntry) {
  e2e::Sandbox box;
  const std::vector<std::string> args = e2e::names(e2e::eight_tracks());
  auto p = e2e::start_playing(box, e2e::eight_tracks());
  ASSERT_TRUE(p);
  p->send_keys("b");  // b plays, at index 1
  ASSERT_TRUE(e2e::wait_for_row(*p, playing("b"), 5, 0));
  ASSERT_EQ(listing(box), args);
  // Seven entries move: that the order stays as it was is a chance of one in 5040 for
  // each press, so a few presses must change it.
  bool changed = false;
  for (int i = 0; i < 3 && !changed; ++i) {
    ASSERT_TRUE(e2e::type_and_wait_passes(*p, "s", 1));
    std::string current;
    std::vector<std::string> now = listing(box, &current);
    EXPECT_EQ(current, "b.wav");
    ASSERT_EQ(now.size(), args.size());
    EXPECT_EQ(now[1], "b.wav") << "the current entry keeps its place";
    EXPECT_EQ(std::multiset<std::string>(now.begin(), now.end()), std::multiset<std::string>(args.begin(), args.end()));
    changed = now != args;
  }
  EXPECT_TRUE(changed);
  EXPECT_TRUE(e2e::wait_for_row(*p, playing("b"), 5, p->output().size())) << "the track plays on";
  p->send_keys("q");
  ASSERT_EQ(p->wait_exit(10), 0);
}

TEST(Keys, UpAndDownStepTheVolumeOfThePlayingTrack) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("tone.wav"), 20, 48000, 2));
  const std::string capture = box.path("out.raw");
  auto p = e2e::start_vorl(box, {"-v", "0", "tone.wav"}, 80, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
  ASSERT_TRUE(e2e::wait_for_row(*p, playing("tone"), 10, 0)) << p->output();
  const size_t silent_end = e2e::wait_for_size(capture, e2e::kCaptureBytesPerSecond * 4 / 10);
  // From silence, 26 presses reach full volume. Keys are taken one a pass, in order,
  // so once the "t" behind them shows, they have all been carried out.
  std::string keys;
  for (int i = 0; i < 26; ++i) keys += kUp;
  size_t mark = p->output().size();
  p->send_keys(keys + "t");
  ASSERT_TRUE(e2e::wait_for_row(*p, [](const StatusRow& r) { return r.elapsed; }, 10, mark));
  const size_t loud_start = e2e::size_or_zero(capture);
  const size_t loud_end = e2e::wait_for_size(capture, loud_start + e2e::kCaptureBytesPerSecond / 2);
  // From full volume, 23 presses reach silence.
  keys.clear();
  for (int i = 0; i < 23; ++i) keys += kDown;
  mark = p->output().size();
  p->send_keys(keys + "t");
  ASSERT_TRUE(e2e::wait_for_row(*p, [](const StatusRow& r) { return r.has_time && !r.elapsed; }, 10, mark));
  const size_t quiet_start = e2e::size_or_zero(capture);
  const size_t quiet_end = e2e::wait_for_size(capture, quiet_start + e2e::kCaptureBytesPerSecond / 2);
  p->send_keys("q");
  ASSERT_EQ(p->wait_exit(10), 0);
  ASSERT_GT(silent_end, 0u) << "nothing reached the disk driver";
  ASSERT_GT(loud_end, silent_end);
  ASSERT_GT(quiet_end, loud_end);
  EXPECT_EQ(e2e::capture_peak(capture, 0, silent_end), 0.0f);
  // The second half of each stretch after the presses: the output's buffers are through.
  const float loud = e2e::capture_peak(capture, (loud_start + loud_end) / 2, loud_end);
  EXPECT_NEAR(loud, 8000.0f / 32768.0f, 0.02f) << "the tone at full volume";
  EXPECT_EQ(e2e::capture_peak(capture, (quiet_start + quiet_end) / 2, quiet_end), 0.0f);
}

}  // namespace
