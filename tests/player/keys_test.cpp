/*
 * Feeds single keys to the player's key step and checks what they change in the player state and
 * which calls reach a fake sound layer. The fixture starts every test from a reset fake and
 * default settings; a test then loads a track or fills the playlist as it needs, and each press
 * stores the key and runs one step. Volume, seek, pause and stop act on the loaded track at once,
 * while a change of track is only scheduled in PLAYNEXT. The fake's call log is shared state, so
 * loading a track empties it and the expected calls are those of the keys alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "player/keys.h"
#include "sound/sound.h"
#include "tests/player/settings_support.h"
#include "tests/support/fake_sound.h"

namespace {

using settings_test::defaults;

// Six significant digits hide the rounding of float steps, so 0.0331 can be compared as text.
std::string sixdigits(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

class KeysTest : public ::testing::Test {
 protected:
  // Some tests call this again midway to start over. The reset also restarts the handle numbers,
  // which the literal "seek 1 ..." calls rely on.
  void SetUp() override {
    fake_sound::reset();
    p = defaults();
  }
  // Loads a track of `length` seconds standing at `position`, as the track change leaves it.
  int32_t load(double length, double position, bool playing) {
    // Set before the open, so that the length is known when the fake opens the file.
    fake_sound::lengths["track.mp3"] = length;
    const int32_t h = sound_open("track.mp3");
    fake_sound::sound(h).elapsed = position;
    fake_sound::sound(h).playing = playing;
    p.MUSICHANDLE = h;
    // The state words are padded to eight characters and compared exactly, so the trailing spaces
    // matter.
    p.STATE = playing ? "playing " : "paused  ";
    fake_sound::calls.clear();
    return h;
  }
  // KEYIN may differ afterwards, as the step can replace the key: 'q' becomes 27.
  void press(int16_t key) {
    p.KEYIN = key;
    vorl::KEYSTEP(p);
  }
  vorl::Player p;
};

// The values follow v * 1.1 + 0.01, capped at 1: 0, 0.01, 0.021, 0.0331. The added 0.01 is what
// gets the volume away from 0. Press 25 gives 0.983471, and press 26 would pass 1 and is held
// there.
TEST_F(KeysTest, UpFromSilenceReachesFullVolumeIn26Presses) {
  p.VOLUME = 0;
  std::vector<std::string> seen;
  for (int i = 0; i < 26; ++i) {
    press(1001);
    seen.push_back(sixdigits(p.VOLUME));
  }
  const std::vector<std::string> first = {"0.01", "0.021", "0.0331", "0.04641"};
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), first);
  EXPECT_EQ(seen[23], "0.884973");
  EXPECT_EQ(seen[24], "0.983471");
  EXPECT_EQ(p.VOLUME, 1.0f);
  EXPECT_TRUE(fake_sound::calls.empty()) << "no track loaded, so nothing is told to the sound layer";
}

// The values follow v * 0.9 - 0.01, held at 0: 1, 0.89, 0.791, 0.7019. After 0.00832482 the next
// step would fall below 0.
TEST_F(KeysTest, DownFromFullReachesSilenceIn23Presses) {
  std::vector<std::string> seen;
  for (int i = 0; i < 23; ++i) {
    press(1002);
    seen.push_back(sixdigits(p.VOLUME));
  }
  const std::vector<std::string> first = {"0.89", "0.791", "0.7019"};
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3), first);
  EXPECT_EQ(seen[20], "0.0203609");
  EXPECT_EQ(seen[21], "0.00832482");
  EXPECT_EQ(p.VOLUME, 0.0f);
}

TEST_F(KeysTest, VolumeKeysAtTheirLimitsStillSetTheLoadedTrack) {
  const int32_t h = load(100, 10, true);
  press(1001);
  EXPECT_EQ(p.VOLUME, 1.0f);
  EXPECT_EQ(fake_sound::calls, std::vector<std::string>{"volume " + std::to_string(h) + " 1"});
  EXPECT_EQ(fake_sound::sound(h).volume, 1.0f);

  p.VOLUME = 0;
  fake_sound::calls.clear();
  press(1002);
  EXPECT_EQ(p.VOLUME, 0.0f);
  EXPECT_EQ(fake_sound::calls, std::vector<std::string>{"volume " + std::to_string(h) + " 0"});
  EXPECT_EQ(p.STATE, "playing ");
}

struct SeekCase {
  int16_t key;
  double length;
  double position;
  std::string call;  // expected sound call, "" for none
  int16_t playnext;
};

// The arrows seek by 5 seconds only when more than 5 remain on that side: 94.5 of 100 goes to
// 99.5, while 95 schedules the next track. With length 0 nothing remains, so Right moves on at any
// position. 'z' goes back to the start when more than 2 seconds in, otherwise to the previous
// track.
TEST_F(KeysTest, SeekKeysAndTheirBoundaries) {
  const std::vector<SeekCase> cases = {
      {1003, 100, 10, "seek 1 15", 0},
      {1003, 100, 94.5, "seek 1 99.5", 0},
      {1003, 100, 95, "", 1},   // exactly 5 seconds left
      {1003, 100, 99, "", 1},
      {1003, 0, 0, "", 1},      // length unknown
      {1003, 0, 30, "", 1},
      {1004, 100, 30, "seek 1 25", 0},
      {1004, 100, 5.5, "seek 1 0.5", 0},
      {1004, 100, 5.0, "", -1},  // exactly 5.0 seconds in
      {1004, 100, 0, "", -1},
      {'z', 100, 2.5, "seek 1 0", 0},
      {'z', 100, 2.0, "", -1},   // exactly 2.0 seconds in
      {'z', 100, 0, "", -1},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " length " + std::to_string(c.length) + " position " +
                 std::to_string(c.position));
    // Clears the PLAYNEXT of the case before and makes the new track handle 1 again.
    SetUp();
    load(c.length, c.position, true);
    press(c.key);
    EXPECT_EQ(fake_sound::calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    EXPECT_EQ(p.PLAYNEXT, c.playnext);
    EXPECT_EQ(p.STATE, "playing ");
  }
}

// If the key's move were added to the one already set, 1 and -1 would give 0 and neither move
// would happen.
TEST_F(KeysTest, MovesAreAssignedNotAdded) {
  load(100, 1, true);
  p.PLAYNEXT = 1;  // set by the message of the same pass
  press(1004);
  EXPECT_EQ(p.PLAYNEXT, -1);
  p.PLAYNEXT = -1;
  press('b');
  EXPECT_EQ(p.PLAYNEXT, 1);
}

TEST_F(KeysTest, KeysThatNeedATrackDoNothingWithoutOne) {
  // The playlist is not empty, so it is the missing track alone that keeps these keys from acting.
  p.NFILES = 2;
  p.STATE = "waiting ";
  for (int16_t key : {int16_t{1003}, int16_t{1004}, int16_t{'z'}, int16_t{'c'}, int16_t{' '}, int16_t{'v'}}) {
    SCOPED_TRACE(key);
    press(key);
    EXPECT_EQ(p.PLAYNEXT, 0);
    EXPECT_EQ(p.STATE, "waiting ");
    EXPECT_TRUE(fake_sound::calls.empty());
  }
}

TEST_F(KeysTest, PlayKey) {
  // No track: the first entry is scheduled, unless the playlist is empty.
  press('x');
  EXPECT_EQ(p.PLAYNEXT, 0);
  EXPECT_EQ(p.I, 0);
  p.NFILES = 3;
  p.I = 2;
  press('x');
  // The index stands one before the first entry, so the scheduled move of 1 lands on entry 0.
  EXPECT_EQ(p.I, -1);
  EXPECT_EQ(p.PLAYNEXT, 1);

  // A playing track starts again from 0 and keeps its state word.
  SetUp();
  int32_t h = load(100, 40, true);
  press('x');
  EXPECT_EQ(fake_sound::calls, std::vector<std::string>{"seek " + std::to_string(h) + " 0"});
  EXPECT_EQ(p.STATE, "playing ");
  EXPECT_EQ(fake_sound::sound(h).elapsed, 0);

  // A paused track resumes where it was.
  SetUp();
  h = load(100, 40, false);
  press('x');
  EXPECT_EQ(fake_sound::calls, std::vector<std::string>{"play " + std::to_string(h)});
  EXPECT_EQ(p.STATE, "playing ");
  EXPECT_EQ(fake_sound::sound(h).elapsed, 40);
}

TEST_F(KeysTest, PauseToggleAndStop) {
  const int32_t h = load(100, 40, true);
  const std::string hs = std::to_string(h);
  for (int16_t key : {int16_t{'c'}, int16_t{' '}}) {
    SCOPED_TRACE(key);
    press(key);
    EXPECT_EQ(p.STATE, "paused  ");
    EXPECT_FALSE(fake_sound::sound(h).playing);
    EXPECT_EQ(fake_sound::sound(h).elapsed, 40);
    press(key);
    EXPECT_EQ(p.STATE, "playing ");
    EXPECT_TRUE(fake_sound::sound(h).playing);
  }
  // Both keys share one toggle, and each press makes a single call.
  EXPECT_EQ(fake_sound::calls, (std::vector<std::string>{"pause " + hs, "play " + hs, "pause " + hs, "play " + hs}));

  press('v');
  EXPECT_EQ(p.STATE, "stopped ");
  EXPECT_EQ(fake_sound::sound(h).elapsed, 0);
  EXPECT_EQ(p.MUSICHANDLE, h) << "a stopped track stays loaded";
  press('c');
  EXPECT_EQ(p.STATE, "playing ");
  EXPECT_EQ(fake_sound::sound(h).elapsed, 0) << "a stopped track plays from the start";
  press('v');
  press('x');
  EXPECT_EQ(p.STATE, "playing ");
}

TEST_F(KeysTest, QuitNextAndTimeDisplayNeedNoTrack) {
  press('b');
  EXPECT_EQ(p.PLAYNEXT, 1);
  press('t');
  EXPECT_EQ(p.TIMEVIS, -1);
  press('t');
  EXPECT_EQ(p.TIMEVIS, 1);
  press('q');
  // 'q' is turned into the Esc code, so whatever tests for quitting has one value to look for.
  EXPECT_EQ(p.KEYIN, 27);
  EXPECT_TRUE(fake_sound::calls.empty());
}

TEST_F(KeysTest, ShuffleKeepsTheCurrentEntryWhileATrackIsLoaded) {
  std::vector<std::string> entries;
  for (int i = 0; i < 12; ++i) entries.push_back("song" + std::to_string(i) + ".mp3");
  p.FILE = entries;
  // The array has 16 slots but 12 entries. A shuffle reaching into the spare ones would bring
  // empty names into the range checked below.
  p.FILE.resize(16);
  p.NFILES = 12;
  p.I = 4;
  load(100, 1, true);
  bool moved = false;
  // One random shuffle may happen to keep the order, so several rounds are allowed before that
  // counts as a failure.
  for (int round = 0; round < 5; ++round) {
    press('s');
    EXPECT_EQ(p.FILE[4], "song4.mp3");
    moved = moved || !std::equal(entries.begin(), entries.end(), p.FILE.begin());
  }
  EXPECT_TRUE(moved) << "five shuffles of twelve entries left the order as it was";
  std::vector<std::string> now(p.FILE.begin(), p.FILE.begin() + 12);
  std::sort(now.begin(), now.end());
  std::vector<std::string> sorted = entries;
  // As text, "song10.mp3" comes before "song2.mp3", so the original list needs sorting too. Equal
  // sorted lists show that no entry was lost or doubled.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(now, sorted);
  EXPECT_EQ(p.SHUFFLE, 0) << "the key shuffles once and leaves the setting alone";

  // With no track loaded no entry is held in place, so from here on just the changed order and the
  // full set of entries are checked.
  p.MUSICHANDLE = 0;
  const std::vector<std::string> before(p.FILE.begin(), p.FILE.begin() + 12);
  moved = false;
  for (int round = 0; round < 5; ++round) {
    press('s');
    moved = moved || !std::equal(before.begin(), before.end(), p.FILE.begin());
  }
  EXPECT_TRUE(moved);
  now.assign(p.FILE.begin(), p.FILE.begin() + 12);
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, sorted);
}

TEST_F(KeysTest, UpperCaseLettersAndOtherCodesDoNothing) {
  const int32_t h = load(100, 40, true);
  p.NFILES = 2;
  p.I = 1;
  // Includes 1000 and 1005, the neighbours of the arrow codes 1001 to 1004, and 'Q', whose code 81
  // is also that of Page Down.
  for (int16_t key : {int16_t{'Q'}, int16_t{'Z'}, int16_t{'X'}, int16_t{'C'}, int16_t{'V'}, int16_t{'B'},
                      int16_t{'T'}, int16_t{'S'}, int16_t{-1}, int16_t{27}, int16_t{0}, int16_t{'1'},
                      int16_t{'a'}, int16_t{1000}, int16_t{1005}, int16_t{72}, int16_t{80}}) {
    SCOPED_TRACE(key);
    press(key);
    EXPECT_EQ(p.KEYIN, key);
    EXPECT_EQ(p.VOLUME, 1.0f);
    EXPECT_EQ(p.PLAYNEXT, 0);
    EXPECT_EQ(p.TIMEVIS, 1);
    EXPECT_EQ(p.I, 1);
    EXPECT_EQ(p.STATE, "playing ");
    EXPECT_TRUE(fake_sound::sound(h).playing);
    EXPECT_TRUE(fake_sound::calls.empty());
  }
}

}  // namespace
