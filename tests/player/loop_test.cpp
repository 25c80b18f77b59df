// The main loop's pass against the scripted sound layer: moves, repeat rules, failing
// entries, the idle step.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/loop.h"
#include "os/console.h"
#include "sound/sound.h"
#include "tests/support/fake_sound.h"

namespace {

using vorl::Player;

// Three entries are the fewest that give a first, a middle and a last one; the expected titles are
// "a", "b" and "c".
const std::vector<std::string> kEntries = {"/m/a.wav", "/m/b.wav", "/m/c.wav"};

// A player after start-up with the given playlist; output off so passes stay quiet.
Player make_player(const std::vector<std::string>& entries = kEntries) {
  // Restarts the handle numbers too, so the first track opened in a test gets handle 1.
  fake_sound::reset();
  Player p;
  // The array has spare slots behind the entries; NFILES, raised below, tells how many are in use.
  p.FILE.assign(16, "");
  for (const auto& e : entries) {
    p.FILE[size_t(p.NFILES++)] = e;
    // Every entry lasts 100 seconds, so setting `elapsed` to 100 puts a track at its natural end.
    fake_sound::lengths[e] = 100;
  }
  p.VOLUME = 1;
  p.TIMEVIS = 1;
  // Flags here hold -1 for on and 0 for off, as SERVER and GOTOIDLE do further down.
  p.NOOUTPUT = -1;
  p.STATE = "waiting ";
  p.SONGNAME = "standing by";
  return p;
}

// Loads entry `index` as the track change would, then forgets the calls.
void load(Player& p, int32_t index) {
  // The index is set one short and a move of 1 is scheduled, so entry 0 is reached from -1.
  p.I = index - 1;
  p.PLAYNEXT = 1;
  ASSERT_TRUE(vorl::AFTERKEYSTEP(p));
  ASSERT_EQ(p.I, index);
  ASSERT_NE(p.MUSICHANDLE, 0);
  fake_sound::calls.clear();
}

// Lets a test ask about one open without fixing the other calls around it.
bool opened(const std::string& path) {
  return std::count(fake_sound::calls.begin(), fake_sound::calls.end(), "open " + path) > 0;
}

TEST(TrackChange, FirstPassOpensEntryZero) {
  Player p = make_player();
  p.I = -1;
  p.PLAYNEXT = 1;
  EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(p.I, 0);
  EXPECT_EQ(p.MUSICHANDLE, 1);
  // The volume is set between open and play, so the track does not start at another loudness.
  EXPECT_EQ(fake_sound::calls, (std::vector<std::string>{"open /m/a.wav", "volume 1 1", "play 1"}));
  EXPECT_EQ(p.STATE, "playing ");
  EXPECT_EQ(p.SONGNAME, "a");
  EXPECT_EQ(p.PLAYNEXT, 0);
  EXPECT_EQ(p.AUTONEXT, 0);
}

TEST(TrackChange, NewTrackStartsBeforeTheOldOneIsStoppedAndClosed) {
  Player p = make_player();
  p.VOLUME = 0.5f;
  load(p, 0);
  int32_t old = p.MUSICHANDLE;
  // Not zero, so that the check below can see the track change reset it.
  p.MARQUEEOFFSET = 4;
  p.FAILCOUNT = 0;
  p.PLAYNEXT = 1;
  ASSERT_TRUE(vorl::AFTERKEYSTEP(p));
  int32_t now = p.MUSICHANDLE;
  EXPECT_NE(now, old);
  std::string o = std::to_string(old), n = std::to_string(now);
  // The old track is let go only after the new one plays. This order is what allows a failed open
  // to leave the old track running.
  EXPECT_EQ(fake_sound::calls, (std::vector<std::string>{"open /m/b.wav", "volume " + n + " 0.5",
                                                        "play " + n, "stop " + o, "close " + o}));
  EXPECT_TRUE(fake_sound::sound(old).closed);
  EXPECT_TRUE(fake_sound::sound(now).playing);
  EXPECT_EQ(p.MARQUEEOFFSET, 0);
  EXPECT_EQ(p.SONGNAME, "b");
}

enum Move { Next, Previous, NaturalEnd };

// `index_after` is kept apart from `to` because running off the end opens nothing yet still moves
// the index: Next from entry 2 with repeat off gives `to` -1 and index 3.
struct MoveCase {
  int16_t repeat;
  Move move;
  int32_t from;
  int32_t to;  // entry opened, or -1 when the player becomes idle
  int32_t index_after;
};

class RepeatTable : public ::testing::TestWithParam<MoveCase> {};

// The index moves first and the repeat rule then settles where it may stand. Previous from 0 stays
// at 0 with repeat off and wraps to 2 with repeat all; Next from 2 wraps to 0 with repeat all and
// otherwise runs off to 3.
TEST_P(RepeatTable, MovesAsTheRepeatRuleSays) {
  const MoveCase& c = GetParam();
  Player p = make_player();
  p.REPEAT = c.repeat;
  load(p, c.from);
  int32_t old = p.MUSICHANDLE;
  // For a natural end no move is scheduled; the track just stands at its full length, and the pass
  // has to notice that by itself.
  if (c.move == NaturalEnd)
    fake_sound::sound(old).elapsed = 100;
  else
    p.PLAYNEXT = c.move == Next ? 1 : -1;

  bool goes_on = vorl::AFTERKEYSTEP(p);

  EXPECT_EQ(p.I, c.index_after);
  EXPECT_EQ(p.AUTONEXT, 0);
  EXPECT_EQ(p.PLAYNEXT, 0);
  if (c.to < 0) {
    // Outside server mode the idle step ends the player; the track is left to the
    // shutdown sequence.
    EXPECT_FALSE(goes_on);
    // The idle request is raised and used up within the same pass.
    EXPECT_EQ(p.GOTOIDLE, 0);
    EXPECT_TRUE(fake_sound::calls.empty());
    EXPECT_EQ(p.MUSICHANDLE, old);
  } else {
    EXPECT_TRUE(goes_on);
    EXPECT_TRUE(opened(kEntries[size_t(c.to)])) << ::testing::PrintToString(fake_sound::calls);
    // A different handle even when the entry is the same one, so a replay or a Previous at entry 0
    // opens the file again instead of seeking.
    EXPECT_NE(p.MUSICHANDLE, old);
    EXPECT_TRUE(fake_sound::sound(old).closed);
    EXPECT_EQ(p.STATE, "playing ");
  }
}

// Three entries: 0 first, 1 middle, 2 last.
INSTANTIATE_TEST_SUITE_P(
    Moves, RepeatTable,
    ::testing::Values(
        // repeat off
        MoveCase{0, Next, 0, 1, 1}, MoveCase{0, Next, 1, 2, 2}, MoveCase{0, Next, 2, -1, 3},
        MoveCase{0, Previous, 0, 0, 0}, MoveCase{0, Previous, 1, 0, 0}, MoveCase{0, Previous, 2, 1, 1},
        MoveCase{0, NaturalEnd, 0, 1, 1}, MoveCase{0, NaturalEnd, 1, 2, 2}, MoveCase{0, NaturalEnd, 2, -1, 3},
        // repeat all
        MoveCase{-1, Next, 0, 1, 1}, MoveCase{-1, Next, 1, 2, 2}, MoveCase{-1, Next, 2, 0, 0},
        MoveCase{-1, Previous, 0, 2, 2}, MoveCase{-1, Previous, 1, 0, 0}, MoveCase{-1, Previous, 2, 1, 1},
        MoveCase{-1, NaturalEnd, 0, 1, 1}, MoveCase{-1, NaturalEnd, 1, 2, 2}, MoveCase{-1, NaturalEnd, 2, 0, 0},
        // repeat one: moves like repeat off, except that a natural end replays the entry
        MoveCase{1, Next, 0, 1, 1}, MoveCase{1, Next, 1, 2, 2}, MoveCase{1, Next, 2, -1, 3},
        MoveCase{1, Previous, 0, 0, 0}, MoveCase{1, Previous, 1, 0, 0}, MoveCase{1, Previous, 2, 1, 1},
        MoveCase{1, NaturalEnd, 0, 0, 0}, MoveCase{1, NaturalEnd, 1, 1, 1}, MoveCase{1, NaturalEnd, 2, 2, 2}));

// A move is made here only if the state is "playing ", the length is above 0, the position has
// reached it and no move is pending. AUTONEXT of -1 marks the move as automatic, which is how
// repeat one tells a replay from a key's move.
TEST(NaturalEnd, OnlyAPlayingTrackOfKnownLengthAtItsEndMovesOn) {
  struct Case {
    const char* what;
    const char* state;
    double length, elapsed;
    int16_t pending;
    int16_t playnext_after;
    int16_t autonext_after;
  };
  const Case cases[] = {
      {"at its end", "playing ", 100, 100, 0, 1, -1},
      {"past its end", "playing ", 100, 101, 0, 1, -1},
      {"just before its end", "playing ", 100, 99.99, 0, 0, 0},
      {"paused at its end", "paused  ", 100, 100, 0, 0, 0},
      {"stopped", "stopped ", 100, 100, 0, 0, 0},
      {"length unknown", "playing ", 0, 5, 0, 0, 0},
      {"a key's move stands", "playing ", 100, 100, -1, -1, 0},
  };
  for (const Case& c : cases) {
    Player p = make_player();
    load(p, 1);
    p.STATE = c.state;
    // Changed after loading, so the same loaded entry can stand for a track of unknown length.
    fake_sound::sound(p.MUSICHANDLE).length = c.length;
    fake_sound::sound(p.MUSICHANDLE).elapsed = c.elapsed;
    p.PLAYNEXT = c.pending;
    // Called on its own rather than through the whole pass, which would use up PLAYNEXT and
    // AUTONEXT before they could be checked.
    vorl::NATURALENDTEST(p);
    EXPECT_EQ(p.PLAYNEXT, c.playnext_after) << c.what;
    EXPECT_EQ(p.AUTONEXT, c.autonext_after) << c.what;
  }
}

// The track is at its end and a key has asked for the previous one. The key wins: 1 goes to 0,
// where a replay would have stayed at 1.
TEST(NaturalEnd, RepeatOneDoesNotReplayOnAKeysMove) {
  Player p = make_player();
  p.REPEAT = 1;
  load(p, 1);
  fake_sound::sound(p.MUSICHANDLE).elapsed = 100;
  p.PLAYNEXT = -1;  // set by a key in the same pass
  ASSERT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(p.I, 0);
}

TEST(FailingEntries, OldTrackPlaysOnAndTheMoveGoesOnNextPass) {
  Player p = make_player();
  load(p, 0);
  int32_t playing = p.MUSICHANDLE;
  fake_sound::unopenable = {"/m/b.wav"};
  p.PLAYNEXT = 1;
  ASSERT_TRUE(vorl::AFTERKEYSTEP(p));
  // The index stays on the entry that failed, while the handle, state and title still belong to
  // the track that plays.
  EXPECT_EQ(p.I, 1);
  EXPECT_EQ(p.MUSICHANDLE, playing);
  EXPECT_TRUE(fake_sound::sound(playing).playing);
  EXPECT_EQ(fake_sound::calls, (std::vector<std::string>{"open /m/b.wav"}));
  EXPECT_EQ(p.LASTERR, "Error: could not open file /m/b.wav");
  EXPECT_EQ(p.FAILCOUNT, 1);
  // The move stays scheduled, so the next pass goes from 1 to 2 without another key.
  EXPECT_EQ(p.PLAYNEXT, 1);
  EXPECT_EQ(p.STATE, "playing ");
  EXPECT_EQ(p.SONGNAME, "a");

  ASSERT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(p.I, 2);
  EXPECT_EQ(p.SONGNAME, "c");
  // One successful open sets the count back, so only failures in a row add up.
  EXPECT_EQ(p.FAILCOUNT, 0);
  EXPECT_EQ(p.PLAYNEXT, 0);
  EXPECT_EQ(p.LASTERR, "Error: could not open file /m/b.wav");  // never cleared
}

// Starting from -1, the passes try entries 0, 1 and 2, and the third failure equals the number of
// entries. Without that count, repeat all would go round an unplayable list for ever.
TEST(FailingEntries, IdleAfterAsManyFailuresInARowAsEntries) {
  for (int16_t repeat : {int16_t(0), int16_t(-1), int16_t(1)}) {
    Player p = make_player();
    p.REPEAT = repeat;
    fake_sound::unopenable = {kEntries.begin(), kEntries.end()};
    p.I = -1;
    p.PLAYNEXT = 1;
    EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
    EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
    // False because becoming idle outside server mode ends the player.
    EXPECT_FALSE(vorl::AFTERKEYSTEP(p)) << "repeat " << repeat;
    EXPECT_EQ(fake_sound::calls,
              (std::vector<std::string>{"open /m/a.wav", "open /m/b.wav", "open /m/c.wav"}));
    EXPECT_EQ(p.LASTERR, "Error: could not open file /m/c.wav");
    // Becoming idle clears the count and the pending move, so a later move starts afresh.
    EXPECT_EQ(p.FAILCOUNT, 0);
    EXPECT_EQ(p.PLAYNEXT, 0);
  }
}

// No sound layer at all: the first entry tried says why in one line, and the player
// becomes idle at once rather than failing every entry in turn.
TEST(FailingEntries, WithoutTheSoundLayerOneLineSaysWhyAndThePlayerGoesIdle) {
  const std::string why = "Error: no sound: vorl-sound.so is missing";
  {
    Player p = make_player();
    fake_sound::unavailable = why;
    p.I = -1;
    p.PLAYNEXT = 1;
    // Ends on the first pass, where three entries that merely fail to open take three passes.
    EXPECT_FALSE(vorl::AFTERKEYSTEP(p)) << "ends outside server mode";
    EXPECT_EQ(fake_sound::calls, (std::vector<std::string>{"open /m/a.wav"}));
    EXPECT_EQ(p.LASTERR, why);
    EXPECT_EQ(p.FAILCOUNT, 0);
    EXPECT_EQ(p.PLAYNEXT, 0);
  }
  {
    Player p = make_player();
    p.SERVER = -1;
    fake_sound::unavailable = why;
    p.I = -1;
    p.PLAYNEXT = 1;
    EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
    // A second pass in server mode still leaves a single open in the log, so the idle player does
    // not try again by itself.
    EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
    EXPECT_EQ(fake_sound::calls, (std::vector<std::string>{"open /m/a.wav"}));
    EXPECT_EQ(p.LASTERR, why);
    EXPECT_EQ(p.STATE, "waiting ");
    EXPECT_EQ(p.SONGNAME, "standing by");
  }
}

// From entry 2 the move tries 1, then 0, then 0 again because the index cannot go below 0. Each
// try counts, so the third failure makes the player idle although entry 2 could still be opened.
TEST(FailingEntries, BackwardMoveFailingAtEntryZeroTriesItAgain) {
  Player p = make_player();
  load(p, 2);
  fake_sound::unopenable = {"/m/a.wav", "/m/b.wav"};
  p.PLAYNEXT = -1;
  EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_FALSE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(fake_sound::calls,
            (std::vector<std::string>{"open /m/b.wav", "open /m/a.wav", "open /m/a.wav"}));
  EXPECT_EQ(p.I, 0);
}

// The replay of entry 1 fails, AUTONEXT is cleared and the move stays pending. The next pass
// therefore makes an ordinary move to entry 2; with AUTONEXT still set, repeat one would pick
// entry 1 again.
TEST(FailingEntries, RepeatOneTrackThatCannotBeReopenedMovesOn) {
  Player p = make_player();
  p.REPEAT = 1;
  load(p, 1);
  int32_t ended = p.MUSICHANDLE;
  fake_sound::sound(ended).elapsed = 100;
  fake_sound::sound(ended).playing = false;
  fake_sound::unopenable = {"/m/b.wav"};
  ASSERT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(p.I, 1);
  EXPECT_EQ(p.AUTONEXT, 0);
  EXPECT_EQ(p.MUSICHANDLE, ended);  // stays at its end
  EXPECT_EQ(fake_sound::sound(ended).elapsed, 100);
  ASSERT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(p.I, 2);
  EXPECT_EQ(p.SONGNAME, "c");
}

// With no entries the index is held at 0 in both directions and nothing is opened. Server mode
// decides whether the pass then goes on or ends the player.
TEST(Idle, MoveOnAnEmptyPlaylist) {
  Player p = make_player({});
  p.SERVER = -1;
  p.PLAYNEXT = 1;
  EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(p.I, 0);
  EXPECT_TRUE(fake_sound::calls.empty());
  EXPECT_EQ(p.STATE, "waiting ");
  EXPECT_EQ(p.SONGNAME, "standing by");
  EXPECT_EQ(p.PLAYNEXT, 0);

  p.SERVER = 0;
  p.PLAYNEXT = -1;
  EXPECT_FALSE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(p.I, 0);
}

TEST(Idle, ServerModeStopsAndClosesTheTrackAndWaits) {
  Player p = make_player();
  p.SERVER = -1;
  load(p, 2);
  int32_t h = p.MUSICHANDLE;
  p.MARQUEEOFFSET = 3;
  p.PLAYNEXT = 1;
  p.NOOUTPUT = 0;  // the status step of this pass still runs
  std::string frame;
  {
    // Status output goes to a pipe nobody reads: small, so it cannot fill up.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
    // Text still buffered would otherwise come out after standard output is restored, and miss the
    // pipe.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // The last write end has to go before reading, or the loop below would wait for more instead
    // of meeting the end.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) frame.append(buf, size_t(n));
    close(fds[0]);
  }
  EXPECT_EQ(fake_sound::calls, (std::vector<std::string>{"stop " + std::to_string(h), "close " + std::to_string(h)}));
  EXPECT_EQ(p.MUSICHANDLE, 0);
  // The index stays one past the last entry, so the previous move further down goes from 3 to 2
  // and opens c.
  EXPECT_EQ(p.I, 3);
  EXPECT_EQ(p.STATE, "waiting ");
  EXPECT_EQ(p.SONGNAME, "standing by");
  EXPECT_EQ(p.MARQUEEOFFSET, 0);
  EXPECT_NE(frame.find("waiting "), std::string::npos);  // drawn after the idle step

  // Run off the end, a previous move opens the last entry again.
  p.NOOUTPUT = -1;
  p.PLAYNEXT = -1;
  EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(p.I, 2);
  EXPECT_TRUE(opened("/m/c.wav"));
}

// The move is carried out on the index, 0 to 1, before the idle request is honoured, and the
// request then keeps entry 1 from being opened.
TEST(Idle, IdleRequestFromEarlierInThePassStillMovesTheIndexButOpensNothing) {
  Player p = make_player();
  p.SERVER = -1;
  load(p, 0);
  p.GOTOIDLE = -1;  // raised by the message step
  p.PLAYNEXT = 1;
  EXPECT_TRUE(vorl::AFTERKEYSTEP(p));
  EXPECT_EQ(p.I, 1);
  EXPECT_FALSE(opened("/m/b.wav"));
  EXPECT_EQ(p.MUSICHANDLE, 0);
  EXPECT_EQ(p.STATE, "waiting ");
}

// The title is the text between the last slash and the last dot, so "a.b.mp3" keeps its inner dot
// and a name with no dot gives an empty title.
TEST(Title, FileNameWithoutFolderAndExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/music/song.ogg", "song"},
      {"/music/a.b.mp3", "a.b"},
      {"/music/noext", ""},
      {"rel/dir/x.flac", "x"},
  };
  for (const auto& [entry, title] : cases) {
    Player p = make_player({entry});
    p.I = -1;
    p.PLAYNEXT = 1;
    ASSERT_TRUE(vorl::AFTERKEYSTEP(p));
    EXPECT_EQ(p.SONGNAME, title) << entry;
  }
}

// A WAV file holding only an INFO list with the given texts (empty: left out).
std::string info_wav(const std::string& name, const std::string& artist, const std::string& title) {
  // Gives the four bytes of a RIFF size, lowest first: 12 becomes 0C 00 00 00.
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto sub = [&](const char* id, const std::string& text) {
    if (text.empty()) return std::string();
    // The closing zero counts in the chunk size: "Title" is stored as 6 bytes.
    std::string data = text + '\0';
    std::string chunk = id + le32(uint32_t(data.size())) + data;
    // RIFF chunks start at even offsets, so odd data gets a pad byte that its size leaves out.
    // "Artist" with its zero is 7 bytes: the size says 7 and 8 are written.
    if (data.size() % 2) chunk += '\0';
    return chunk;
  };
  std::string list = "INFO" + sub("IART", artist) + sub("INAM", title);
  std::string body = "WAVE" + std::string("LIST") + le32(uint32_t(list.size())) + list;
  std::string path = ::testing::TempDir() + name;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a caller opens the path.
  std::ofstream(path, std::ios::binary) << "RIFF" + le32(uint32_t(body.size())) + body;
  return path;
}

TEST(Title, ArtistAndTitleFromTheTags) {
  const struct {
    const char* artist;
    const char* title;
    const char* shown;
  } cases[] = {
      {"Artist", "Title", "Artist - Title"},
      {"", "Title", " - Title"},
      {"Artist", "", "Artist - "},
      {"", "", "tags"},
  };
  for (const auto& c : cases) {
    Player p = make_player({info_wav("tags.wav", c.artist, c.title)});
    // Left over from an earlier track, as it were; an empty artist tag must replace it as well.
    p.ARTISTNAME = "stale";
    p.I = -1;
    p.PLAYNEXT = 1;
    ASSERT_TRUE(vorl::AFTERKEYSTEP(p));
    // One tag is enough for the joined form, with the missing side left empty; the file name is
    // used when both are missing.
    EXPECT_EQ(p.SONGNAME, c.shown);
    EXPECT_EQ(p.ARTISTNAME, c.artist);
  }
}

// Runs in a child process because the quit flag stays raised once set. The pass still returns
// true, so the quit is told by KEYIN being 27 and not by the return value.
TEST(Pass, QuitFlagTurnsTheKeyIntoEscAndThePassRunsToItsEnd) {
  EXPECT_EXIT(
      {
        Player p = make_player();
        p.I = -1;
        p.PLAYNEXT = 1;
        vorl_install_signals();
        raise(SIGTERM);
        bool goes_on = vorl::MAINPASS(p);
        // The track change of the quitting pass still ran.
        _exit(goes_on && p.KEYIN == 27 && p.MUSICHANDLE != 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The signal comes before the loop starts, so the first pass already sees it. A loop that missed
// the 27 would not return and the test would hang.
TEST(Pass, LoopEndsAfterThePassThatQuits) {
  EXPECT_EXIT(
      {
        Player p = make_player();
        vorl_install_signals();
        raise(SIGINT);
        vorl::MAINLOOP(p);
        _exit(p.KEYIN == 27 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The release time is the later of `now` and one frame after the last release. After a late pass
// at 5 frames the next is held to 6, counted from the late release, so lost frames are not made up
// for.
TEST(FrameLimiter, NeverReleasesTwoPassesWithinOneFrame) {
  const int64_t f = vorl::FRAME_NS;
  EXPECT_EQ(vorl::FRAMERELEASE(0, 10), f);            // early: held to one frame after
  EXPECT_EQ(vorl::FRAMERELEASE(0, f), f);
  EXPECT_EQ(vorl::FRAMERELEASE(0, 5 * f), 5 * f);     // late: goes at once, no burst after
  EXPECT_EQ(vorl::FRAMERELEASE(5 * f, 5 * f + 1), 6 * f);
  // A thirtieth of a second in nanoseconds, rounded down.
  EXPECT_EQ(f, 33333333);
}

}  // namespace
