// The message step against the scripted sound layer: every control message, the texts
// that must be ignored, and the arguments of the prefixed messages.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <tuple>

#include "player/messages.h"
#include "player/state.h"
#include "sound/sound.h"
#include "tests/player/control_fixture.h"
#include "tests/support/fake_sound.h"

namespace {

using vorl::CARRYOUTMESSAGE;
using Calls = std::vector<std::string>;

// A failing table row prints this as a plain number, so "start 2" in a trace means PLAYING.
enum class Start { EMPTY, IDLE, PLAYING, PAUSED, STOPPED };

class Messages : public ControlTest {
 protected:
  // These are real files because ADD and PLAY with a path act only on something that exists.
  // start() never lists d.wav, which leaves it free for the tests that add an entry.
  void SetUp() override {
    ControlTest::SetUp();
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) touch(root + "/" + name);
    fresh();
  }
  // A player just started in server mode, and a sound layer that has done nothing.
  void fresh() {
    // Resetting the sound layer also restarts its handle numbering, so the first track opened
    // after fresh() is handle 1 again. The expected call texts such as "play 1" depend on that.
    fake_sound::reset();
    p = vorl::Player();
    // start() assigns entries by index and does not grow the list, so the slots must exist
    // beforehand.
    p.FILE.resize(16);
    p.VOLUME = 1;
    p.STATE = "waiting ";
    p.SONGNAME = "standing by";
  }
  void touch(const std::string& path) { std::ofstream(path) << "x"; }
  std::string file(const char* name) { return root + "/" + name; }

  // IDLE: three entries, run off the end in server mode. The others have the second of
  // them loaded, as handle 1.
  void start(Start s) {
    if (s != Start::EMPTY) {
      p.FILE[0] = file("a.wav");
      p.FILE[1] = file("b.wav");
      p.FILE[2] = file("c.wav");
      p.NFILES = 3;
      // Entries count from 0, so with three of them 3 is one past the last: the position after
      // running off the end.
      p.I = 3;
    }
    if (s == Start::PLAYING || s == Start::PAUSED || s == Start::STOPPED) {
      p.I = 1;
      p.MUSICHANDLE = sound_open(p.FILE[1]);
      // Every loaded start is played first, so a paused or stopped track gets there through the
      // same calls as in use.
      sound_play(p.MUSICHANDLE);
      p.STATE = "playing ";
      if (s == Start::PAUSED) {
        sound_pause(p.MUSICHANDLE);
        p.STATE = "paused  ";
      }
      if (s == Start::STOPPED) {
        sound_stop(p.MUSICHANDLE);
        p.STATE = "stopped ";
      }
    }
    // Drops the calls made while setting up, so a test sees only what its message caused. The
    // handle numbering goes on, though: a second start() without fresh() gets a new handle.
    fake_sound::calls.clear();
  }
  // The tuple holds copies, so a snapshot keeps its values while p changes. Only the first NFILES
  // entries are compared, and LASTERR is not covered.
  auto snapshot() const {
    return std::make_tuple(p.NFILES, p.I, p.MUSICHANDLE, p.PLAYNEXT, p.FAILCOUNT, p.GOTOIDLE, p.KEYIN,
                           p.REPEAT, p.NYAN, p.MAXWIDTH, p.VOLUME, p.STATE, p.SHUFFLE,
                           std::vector<std::string>(p.FILE.begin(), p.FILE.begin() + p.NFILES));
  }
  vorl::Player p;
};

// The state text is compared exactly, including the trailing spaces that pad each one to eight
// characters. An empty calls list means the message must not reach the sound layer at all.
struct WordCase {
  const char* message;
  Start start;
  int16_t playnext;
  int32_t i;
  const char* state;
  Calls calls;
};

TEST_F(Messages, WordsActOnTheLoadedTrackAsTheTableSays) {
  const WordCase cases[] = {
      {"NEXT", Start::IDLE, 1, 3, "waiting ", {}},
      {"NEXT", Start::PLAYING, 1, 1, "playing ", {}},
      {"NEXT", Start::EMPTY, 1, 0, "waiting ", {}},
      {"PREV", Start::IDLE, -1, 3, "waiting ", {}},
      {"PREV", Start::PAUSED, -1, 1, "paused  ", {}},
      {"PLAY", Start::EMPTY, 0, 0, "waiting ", {}},
      {"PLAY", Start::IDLE, 1, -1, "waiting ", {}},
      {"PLAY", Start::PAUSED, 0, 1, "playing ", {"play 1"}},
      {"PLAY", Start::STOPPED, 0, 1, "playing ", {"play 1"}},
      {"PLAY", Start::PLAYING, 0, 1, "playing ", {}},
      {"PAUSE", Start::PLAYING, 0, 1, "paused  ", {"pause 1"}},
      {"PAUSE", Start::PAUSED, 0, 1, "paused  ", {}},
      {"PAUSE", Start::STOPPED, 0, 1, "stopped ", {}},
      {"PAUSE", Start::IDLE, 0, 3, "waiting ", {}},
      {"STOP", Start::PLAYING, 0, 1, "stopped ", {"stop 1"}},
      {"STOP", Start::PAUSED, 0, 1, "stopped ", {"stop 1"}},
      {"STOP", Start::IDLE, 0, 3, "waiting ", {}},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " from start " + std::to_string(static_cast<int>(c.start)));
    fresh();
    start(c.start);
    int32_t handle = p.MUSICHANDLE;
    CARRYOUTMESSAGE(p, c.message);
    EXPECT_EQ(p.PLAYNEXT, c.playnext);
    EXPECT_EQ(p.I, c.i);
    EXPECT_EQ(p.STATE, c.state);
    EXPECT_EQ(fake_sound::calls, c.calls);
    EXPECT_EQ(p.MUSICHANDLE, handle) << "a word never loads or unloads a track";
  }
}

TEST_F(Messages, PauseTwiceThenPlayResumes) {
  start(Start::PLAYING);
  // A position other than zero shows that PLAY continues the same handle. The call list below has
  // one "pause 1" for two messages, so a second PAUSE neither repeats the call nor toggles back to
  // playing.
  fake_sound::sound(1).elapsed = 7;
  CARRYOUTMESSAGE(p, "PAUSE");
  CARRYOUTMESSAGE(p, "PAUSE");
  EXPECT_EQ(p.STATE, "paused  ");
  CARRYOUTMESSAGE(p, "PLAY");
  EXPECT_EQ(p.STATE, "playing ");
  EXPECT_EQ(fake_sound::calls, (Calls{"pause 1", "play 1"}));
  EXPECT_EQ(fake_sound::sound(1).elapsed, 7) << "resumed where it was";
}

// Flags use -1 for on and 0 for off; REPEAT has 1 as a third value. NYAN toggles, whereas NYANOFF
// only clears and may be sent twice.
TEST_F(Messages, SettingWords) {
  start(Start::PLAYING);
  CARRYOUTMESSAGE(p, "REPEAT");
  EXPECT_EQ(p.REPEAT, -1);
  CARRYOUTMESSAGE(p, "REPEAT1");
  EXPECT_EQ(p.REPEAT, 1);
  CARRYOUTMESSAGE(p, "REPEATOFF");
  EXPECT_EQ(p.REPEAT, 0);
  CARRYOUTMESSAGE(p, "NYAN");
  EXPECT_EQ(p.NYAN, -1);
  CARRYOUTMESSAGE(p, "NYAN");
  EXPECT_EQ(p.NYAN, 0);
  // Switches the flag on again, so that the NYANOFF after it has something to clear.
  CARRYOUTMESSAGE(p, "NYAN");
  CARRYOUTMESSAGE(p, "NYANOFF");
  EXPECT_EQ(p.NYAN, 0);
  CARRYOUTMESSAGE(p, "NYANOFF");
  EXPECT_EQ(p.NYAN, 0);
  CARRYOUTMESSAGE(p, "QUIT");
  EXPECT_EQ(p.KEYIN, 27);
  // A track is loaded and playing throughout, so this shows that none of these words, QUIT
  // included, touches the sound layer.
  EXPECT_TRUE(fake_sound::calls.empty());
}

TEST_F(Messages, ShuffleKeepsTheLoadedEntryInPlace) {
  for (int k = 0; k < 10; ++k) {
    std::string name = root + "/t" + std::to_string(k) + ".wav";
    touch(name);
    if (k >= static_cast<int>(p.FILE.size())) p.FILE.resize(k + 16);
    p.FILE[k] = name;
  }
  p.NFILES = 10;
  std::vector<std::string> sorted(p.FILE.begin(), p.FILE.begin() + 10);
  p.I = 4;
  p.MUSICHANDLE = sound_open(p.FILE[4]);
  std::string current = p.FILE[4];
  // A shuffle that ignored the loaded entry would still leave it in place about one time in ten.
  // Over 20 rounds such luck is practically ruled out.
  for (int round = 0; round < 20; ++round) {
    CARRYOUTMESSAGE(p, "SHUFFLE");
    EXPECT_EQ(p.FILE[4], current);
  }
  // Without a handle no entry has to stay put, so from here the test only asks that the same ten
  // names are still there, none lost or doubled.
  p.MUSICHANDLE = 0;
  CARRYOUTMESSAGE(p, "SHUFFLE");
  std::vector<std::string> now(p.FILE.begin(), p.FILE.begin() + 10);
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, sorted) << "a shuffle only reorders";
  // The SHUFFLE message reorders the list once; it neither switches the SHUFFLE flag on nor
  // schedules a track change.
  EXPECT_EQ(p.SHUFFLE, 0);
  EXPECT_EQ(p.PLAYNEXT, 0);
}

TEST_F(Messages, OtherTextsAreIgnored) {
  // Words must match whole, in upper case and without trimming, and a prefix counts only with its
  // colon. The explicit length 5 keeps the null byte in "NEXT\0"; without it the string would end
  // at the null and be the valid word NEXT.
  const std::string ignored[] = {
      "",         "next",      "Next",       " NEXT",     "NEXT ",     "NEXT\n",    "NEXT\r\n",
      "NEXTX",    "PLAY ",     "PLAYX",      "PLAY\n",    "QUIT ",     "quit",      "REPEAT 1",
      "REPEAT2",  "NYAN!",     "SOUNDBANK",  "WIDTH",     "VOL",       "ADD",       "GET_PLAYLIST",
      "vol:50",   "add:/x",    std::string("NEXT\0", 5), "SHUFFLE\t", "STOP STOP", "xADD:/y",
  };
  for (Start s : {Start::IDLE, Start::PLAYING}) {
    fresh();
    start(s);
    // One snapshot serves the whole list, since no ignored text may change anything for the next
    // one.
    auto before = snapshot();
    for (const std::string& m : ignored) {
      SCOPED_TRACE("message '" + m + "'");
      CARRYOUTMESSAGE(p, m);
      EXPECT_EQ(snapshot(), before);
      EXPECT_TRUE(fake_sound::calls.empty());
    }
  }
}

TEST_F(Messages, VolumeIsAppliedToTheLoadedTrackAtOnce) {
  start(Start::PAUSED);
  CARRYOUTMESSAGE(p, "VOL:50");
  EXPECT_FLOAT_EQ(p.VOLUME, 0.5f);
  EXPECT_EQ(fake_sound::calls, Calls{"volume 1 0.5"});

  fake_sound::calls.clear();
  // Clearing the handle by hand stands for "no track loaded"; the fake is not told.
  p.MUSICHANDLE = 0;
  CARRYOUTMESSAGE(p, "VOL:25");
  EXPECT_FLOAT_EQ(p.VOLUME, 0.25f);
  EXPECT_TRUE(fake_sound::calls.empty()) << "no track: kept for the next one";
}

TEST_F(Messages, VolumeArguments) {
  // The argument is a percentage, trimmed of spaces and held within 0 to 100: "150" gives 1.0 and
  // "-5" gives 0. A lone "." passes as a number and has the value 0.
  const std::pair<const char*, float> cases[] = {
      {"50", 0.5f}, {"+50", 0.5f}, {" 50 ", 0.5f}, {"150", 1.0f}, {"-5", 0.0f}, {"5.", 0.05f}, {".", 0.0f},
  };
  for (const auto& [arg, volume] : cases) {
    SCOPED_TRACE(std::string("VOL:") + arg);
    p.VOLUME = 0.75f;
    CARRYOUTMESSAGE(p, std::string("VOL:") + arg);
    EXPECT_FLOAT_EQ(p.VOLUME, volume);
  }
  for (const char* arg : {"", "50%", "abc", "1e2", "5 0"}) {
    SCOPED_TRACE(std::string("VOL:") + arg);
    // No accepted argument above yields 0.75, so finding it again proves that a refused text left
    // the volume alone instead of setting 0.
    p.VOLUME = 0.75f;
    CARRYOUTMESSAGE(p, std::string("VOL:") + arg);
    EXPECT_FLOAT_EQ(p.VOLUME, 0.75f);
  }
}

TEST_F(Messages, WidthArguments) {
  // Halves round to the even neighbour: 80.5 becomes 80 and 81.5 becomes 82. The result is then
  // cut to 16 signed bits before negatives become 0, so 40000 turns into 40000 - 65536 = -25536
  // and ends as 0, while 70000 - 65536 leaves 4464.
  const std::pair<const char*, int16_t> cases[] = {
      {"0", 0},         {" 72 ", 72},   {"-5", 0},    {"80.5", 80}, {"81.5", 82},
      {"32767", 32767}, {"32768", 0},   {"40000", 0}, {"70000", 4464},
  };
  for (const auto& [arg, width] : cases) {
    SCOPED_TRACE(std::string("WIDTH:") + arg);
    p.MAXWIDTH = 33;
    CARRYOUTMESSAGE(p, std::string("WIDTH:") + arg);
    EXPECT_EQ(p.MAXWIDTH, width);
  }
  for (const char* arg : {"", "wide", "1e3"}) {
    SCOPED_TRACE(std::string("WIDTH:") + arg);
    p.MAXWIDTH = 33;
    CARRYOUTMESSAGE(p, std::string("WIDTH:") + arg);
    EXPECT_EQ(p.MAXWIDTH, 33);
  }
}

TEST_F(Messages, SoundbankReopensAPlayingTrackAtItsPosition) {
  start(Start::PLAYING);
  p.VOLUME = 0.5f;
  p.FAILCOUNT = 0;
  fake_sound::sound(1).elapsed = 12.5;
  auto t0 = std::chrono::steady_clock::now();
  CARRYOUTMESSAGE(p, "SOUNDBANK:default");
  auto waited = std::chrono::steady_clock::now() - t0;
  // The order matters: the bank is chosen before the track is opened again, and the old handle is
  // closed first. The new handle 2 then gets the volume and the old position before it plays, so
  // nothing is heard from the wrong place or at the wrong level.
  EXPECT_EQ(fake_sound::calls, (Calls{"bank ", "stop 1", "close 1", "open " + file("b.wav"), "volume 2 0.5",
                                      "seek 2 12.5", "play 2"}));
  EXPECT_EQ(p.MUSICHANDLE, 2);
  EXPECT_EQ(p.STATE, "playing ");
  EXPECT_EQ(p.PLAYNEXT, 0);
  // Only a lower bound is checked, because a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(100)) << "the player pauses before reopening";
}

TEST_F(Messages, SoundbankOnlyChoosesForAPausedTrackAndNeedsAnExistingFile) {
  std::string bank = file("bank.sf2");
  touch(bank);
  start(Start::PAUSED);
  CARRYOUTMESSAGE(p, "SOUNDBANK:" + bank);
  EXPECT_EQ(fake_sound::calls, Calls{"bank " + bank});
  EXPECT_EQ(p.MUSICHANDLE, 1);

  // This second start() has no fresh() before it, so the handle is no longer 1 and has to be read
  // back.
  start(Start::PLAYING);
  int32_t playing = p.MUSICHANDLE;
  mkdir(file("folder.sf2").c_str(), 0700);
  // Unlike VOL and ADD, this argument is not trimmed, so a leading space makes a different,
  // missing path. The word "default" counts in lower case only, and a folder does not pass as a
  // bank file.
  for (std::string arg : {std::string(""), file("missing.sf2"), file("folder.sf2"), std::string("DEFAULT"),
                          " " + bank, std::string("Default")}) {
    SCOPED_TRACE("SOUNDBANK:" + arg);
    fake_sound::calls.clear();
    CARRYOUTMESSAGE(p, "SOUNDBANK:" + arg);
    EXPECT_TRUE(fake_sound::calls.empty());
    EXPECT_EQ(p.MUSICHANDLE, playing);
  }
}

TEST_F(Messages, SoundbankReopenThatFailsLeavesNoTrackAndAsksForIdle) {
  start(Start::PLAYING);
  // Marked only after start(), which has to open the same file itself.
  fake_sound::unopenable.insert(file("b.wav"));
  CARRYOUTMESSAGE(p, "SOUNDBANK:default");
  EXPECT_EQ(p.MUSICHANDLE, 0);
  EXPECT_EQ(p.GOTOIDLE, -1);
  EXPECT_EQ(p.LASTERR, "");
  // The failed reopening is not counted as a failed track and leaves no error text; the request in
  // GOTOIDLE is its only trace besides the lost handle.
  EXPECT_EQ(p.FAILCOUNT, 0);
}

TEST_F(Messages, AddStartsTheFirstAddedEntryOnlyWhenNothingIsLoaded) {
  start(Start::IDLE);
  p.FAILCOUNT = 2;
  CARRYOUTMESSAGE(p, "ADD:  " + file("d.wav") + "  ");
  ASSERT_EQ(p.NFILES, 4);
  EXPECT_EQ(p.FILE[3], file("d.wav"));
  EXPECT_EQ(p.I, 2);
  EXPECT_EQ(p.PLAYNEXT, 1);
  EXPECT_EQ(p.FAILCOUNT, 0);

  // A paused or stopped track still counts as loaded, so ADD then only lengthens the list.
  for (Start s : {Start::PLAYING, Start::PAUSED, Start::STOPPED}) {
    fresh();
    start(s);
    CARRYOUTMESSAGE(p, "ADD:" + file("d.wav"));
    EXPECT_EQ(p.NFILES, 4);
    EXPECT_EQ(p.I, 1);
    EXPECT_EQ(p.PLAYNEXT, 0);
  }
}

TEST_F(Messages, AddOfAMissingPathSchedulesNothing) {
  start(Start::IDLE);
  testing::internal::CaptureStdout();
  CARRYOUTMESSAGE(p, "ADD:" + file("missing.wav"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Not found: " + file("missing.wav")), std::string::npos) << out;
  EXPECT_EQ(p.NFILES, 3);
  EXPECT_EQ(p.I, 3);
  EXPECT_EQ(p.PLAYNEXT, 0);
}

TEST_F(Messages, ReplaceTakesAnExistingPathAndLetsTheTrackPlayOn) {
  start(Start::PLAYING);
  std::string dir = file("new");
  mkdir(dir.c_str(), 0700);
  touch(dir + "/x.wav");
  touch(dir + "/y.wav");
  p.FAILCOUNT = 1;
  CARRYOUTMESSAGE(p, "PLAY: " + dir + " ");
  ASSERT_EQ(p.NFILES, 2);
  EXPECT_EQ(p.FILE[0], dir + "/x.wav");
  EXPECT_EQ(p.FILE[1], dir + "/y.wav");
  // -1 plus the step of 1 leads to entry 0 of the new list.
  EXPECT_EQ(p.I, -1);
  EXPECT_EQ(p.PLAYNEXT, 1);
  EXPECT_EQ(p.FAILCOUNT, 0);
  EXPECT_TRUE(fake_sound::calls.empty()) << "the old track plays until the track change";

  // A missing path or an empty argument must leave the list just taken over as it is, including
  // its pending track change.
  auto before = snapshot();
  CARRYOUTMESSAGE(p, "PLAY:" + file("missing"));
  CARRYOUTMESSAGE(p, "PLAY:");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Messages, ReplaceWithAFolderWithoutAudioEmptiesThePlaylist) {
  start(Start::PLAYING);
  std::string dir = file("quiet");
  mkdir(dir.c_str(), 0700);
  touch(dir + "/notes.txt");
  CARRYOUTMESSAGE(p, "PLAY:" + dir);
  EXPECT_EQ(p.NFILES, 0);
  EXPECT_EQ(p.PLAYNEXT, 0);
  EXPECT_EQ(p.I, 1);
  EXPECT_EQ(p.MUSICHANDLE, 1);
}

TEST_F(Messages, ReplaceShufflesTheNewPlaylistWhenShuffleIsOn) {
  start(Start::IDLE);
  p.SHUFFLE = -1;
  std::string dir = file("many");
  mkdir(dir.c_str(), 0700);
  std::vector<std::string> names;
  for (int k = 0; k < 12; ++k) {
    names.push_back(dir + "/" + static_cast<char>('a' + k) + ".wav");
    touch(names.back());
  }
  bool reordered = false;
  // A correct shuffle may by chance return the sorted order, one time in 12! (479001600), so a few
  // more tries are allowed before the test fails.
  for (int round = 0; round < 5 && !reordered; ++round) {
    CARRYOUTMESSAGE(p, "PLAY:" + dir);
    ASSERT_EQ(p.NFILES, 12);
    reordered = std::vector<std::string>(p.FILE.begin(), p.FILE.begin() + 12) != names;
  }
  EXPECT_TRUE(reordered);
}

TEST_F(Messages, MessageStepCarriesOutWhatTheChannelBrings) {
  ASSERT_EQ(ipc_init(), 1);
  start(Start::IDLE);
  // With nothing sent yet, a pass must return and change nothing.
  vorl::MESSAGESTEP(p);
  EXPECT_EQ(p.PLAYNEXT, 0);
  // Both messages are waiting before the next pass, which is how the test can tell that QUIT stays
  // queued while PREV is carried out.
  ipc_send_message("PREV");
  ipc_send_message("QUIT");
  vorl::MESSAGESTEP(p);
  EXPECT_EQ(p.PLAYNEXT, -1);
  EXPECT_EQ(p.KEYIN, 0) << "one message per pass";
  vorl::MESSAGESTEP(p);
  EXPECT_EQ(p.KEYIN, 27);
}

TEST_F(Messages, LongAddMessagesAreCarriedOutWhole) {
  // A folder whose path is 507 bytes long, with other files beside the one named: the
  // path cut anywhere inside the folder's name would name something else.
  std::string folder = root;
  // The loop stops with 406 to 456 bytes, provided root is shorter than that, which leaves 50 to
  // 100 letters for the last name. "ADD:" and the folder then make 511 bytes: a message cut there
  // would name the folder itself and add all three files.
  while (folder.size() + 101 < 507) {
    folder += "/" + std::string(50, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  folder += "/" + std::string(507 - folder.size() - 1, 'd');
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(folder.size(), 507u);
  for (const char* name : {"target.wav", "other.wav", "third.wav"}) touch(folder + "/" + name);
  // And a file whose path is as long as the platform lets one be named.
  std::string deep = root;
  // PATH_MAX counts the terminating null, so the longest path has PATH_MAX - 1 bytes. Stopping
  // within 256 bytes of that keeps the last name, ".wav" included, at 255 bytes or fewer, the
  // usual limit for one name.
  while (deep.size() + 256 < PATH_MAX - 1) {
    deep += "/" + std::string(200, 'e');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  // The 5 stands for the slash and ".wav".
  deep += "/" + std::string(PATH_MAX - 1 - deep.size() - 5, 'f') + ".wav";
  ASSERT_EQ(deep.size(), size_t(PATH_MAX - 1));
  touch(deep);

  ASSERT_EQ(ipc_init(), 1);
  start(Start::EMPTY);
  for (const std::string& path : {folder + "/target.wav", deep}) {
    ipc_send_message("ADD:" + path);
    vorl::MESSAGESTEP(p);
  }
  ASSERT_EQ(p.NFILES, 2);
  EXPECT_EQ(p.FILE[0], folder + "/target.wav");
  EXPECT_EQ(p.FILE[1], deep);
  EXPECT_EQ(p.PLAYNEXT, 1);
}

}  // namespace
