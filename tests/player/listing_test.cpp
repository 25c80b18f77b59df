// The playlist listing exchange: the file name, the listing text, the player's write and
// the remote control's wait.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "player/error.h"
#include "player/listing.h"
#include "player/messages.h"
#include "os/clock.h"
#include "tests/player/control_fixture.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sets or clears an environment variable for one test.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~Env() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

TEST(ListingName, TimeOfDayAndRandomNumberTexts) {
  const struct {
    double seconds;
    float r;
    const char* name;
  } cases[] = {
      {3600.5, 0.0812345f, "/t/vorl_playlist_3600500_81234.txt"},          // 01:00:00.5
      {45296.123, 0.0812345f, "/t/vorl_playlist_4.529612E+07_81234.txt"},  // 12:34:56.123
      {36000.055, 0.0f, "/t/vorl_playlist_3.600006E+07_0.txt"},
      {10000.0, 0.5f, "/t/vorl_playlist_1E+07_500000.txt"},
      {9999.9999, 0.5f, "/t/vorl_playlist_9999999_500000.txt"},
      {86399.999, 0.99999994f, "/t/vorl_playlist_8.64E+07_999999.txt"},
      {0.0004, 0.000001f, "/t/vorl_playlist_0_1.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(vorl::LISTINGNAME("/t/", c.seconds, c.r), c.name);
}

TEST(ListingName, TemporaryFolder) {
  {
    Env temp("TEMP", "/var/x"), tmpdir("TMPDIR", "/other");
    EXPECT_EQ(vorl::TMPDIR(), "/var/x/");
  }
  {
    Env temp("TEMP", "/var/x/");
    EXPECT_EQ(vorl::TMPDIR(), "/var/x//") << "the separator is always added";
  }
  {
    Env temp("TEMP", ""), tmpdir("TMPDIR", "/other");
    EXPECT_EQ(vorl::TMPDIR(), "/other/");
  }
  {
    Env temp("TEMP", nullptr), tmpdir("TMPDIR", nullptr);
    EXPECT_EQ(vorl::TMPDIR(), "/tmp/");
  }
}

vorl::Player abc(int32_t current, int32_t handle) {
  vorl::Player p;
  p.FILE = {"A", "B", "C", "", ""};
  p.NFILES = 3;
  p.I = current;
  p.MUSICHANDLE = handle;
  return p;
}

TEST(ListingText, MarkStandsOnTheLoadedEntryOnly) {
  EXPECT_EQ(vorl::LISTINGTEXT(abc(1, 5)), "=== Current Playlist ===\r\n   A\r\n-> B\r\n   C\r\n");
  EXPECT_EQ(vorl::LISTINGTEXT(abc(1, 0)), "=== Current Playlist ===\r\n   A\r\n   B\r\n   C\r\n")
      << "idle: no track loaded, no mark";
  EXPECT_EQ(vorl::LISTINGTEXT(abc(3, 5)), "=== Current Playlist ===\r\n   A\r\n   B\r\n   C\r\n");
  vorl::Player empty;
  empty.FILE.resize(16);
  EXPECT_EQ(vorl::LISTINGTEXT(empty), "=== Current Playlist ===\r\n   (empty)\r\n");
  vorl::Player spaced = abc(0, 1);
  spaced.FILE[0] = " odd name\t";
  EXPECT_EQ(vorl::LISTINGTEXT(spaced), "=== Current Playlist ===\r\n->  odd name\t\r\n   B\r\n   C\r\n");
}

class ListingFile : public ControlTest {};

TEST_F(ListingFile, WrittenWholeUnderItsNameReplacingAnOldOne) {
  std::string name = root + "/listing.txt";
  std::ofstream(name) << "old listing, much longer than the new one";
  vorl::WRITEPLAYLIST(abc(1, 5), name);
  EXPECT_EQ(slurp(name), "=== Current Playlist ===\r\n   A\r\n-> B\r\n   C\r\n");
  EXPECT_FALSE(exists(name + ".part"));
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ListingFile, AListingThatCannotBeWrittenIsDroppedQuietly) {
  // A folder of the final name: the ".part" is made, the rename fails, the ".part" goes.
  std::string folder = root + "/taken";
  mkdir(folder.c_str(), 0700);
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(vorl::WRITEPLAYLIST(abc(1, 5), folder));
  EXPECT_NO_THROW(vorl::WRITEPLAYLIST(abc(1, 5), root + "/missing/listing.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(exists(folder + ".part"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(ListingFile, APlantedLinkDoesNotRedirectTheWrite) {
  std::string target = root + "/precious";
  std::ofstream(target) << "keep me";
  std::string name = root + "/listing.txt";
  ASSERT_EQ(symlink(target.c_str(), (name + ".part").c_str()), 0);
  EXPECT_NO_THROW(vorl::WRITEPLAYLIST(abc(1, 5), name));
  EXPECT_EQ(slurp(target), "keep me");
  EXPECT_FALSE(exists(name));
}

TEST_F(ListingFile, AFilePlantedUnderThePartNameIsNeverWrittenInto) {
  // Someone who guesses the name leaves a file of it first, hoping to get it filled and
  // then moved to the name the remote control reads.
  std::string name = root + "/listing.txt";
  std::ofstream(name + ".part") << "planted";
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(vorl::WRITEPLAYLIST(abc(1, 5), name));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(slurp(name + ".part"), "planted") << "left exactly as it was";
  EXPECT_FALSE(exists(name)) << "the planted file did not become the answer";
}

// The player's end, answering from a thread of its own as a running player would;
// `before_answer` runs with the listing's name before the listing is written.
class Answering {
 public:
  template <class F>
  explicit Answering(F before_answer)
      : thread_([this, before_answer] {
          vorl::Player p = abc(1, 5);
          while (!done_) {
            char buf[513];
            int32_t n = ipc_check_message(buf, 512);
            if (n > 0) {
              asked.assign(buf, n);
              before_answer(asked.substr(13));
              vorl::CARRYOUTMESSAGE(p, asked);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Answering() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string asked;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(ListingFile, RemoteControlPrintsTheListingAndDeletesIt) {
  Env temp("TEMP", root.c_str());
  ASSERT_EQ(ipc_init(), 1);
  Answering player([](const std::string&) {});
  testing::internal::CaptureStdout();
  vorl::REMOTEPLAYLIST();
  std::string out = testing::internal::GetCapturedStdout();
  player.stop();
  EXPECT_EQ(out, "=== Current Playlist ===\n   A\n-> B\n   C\n");
  const std::string& asked = player.asked;
  ASSERT_EQ(asked.rfind("GET_PLAYLIST:" + root + "/vorl_playlist_", 0), 0u) << asked;
  EXPECT_EQ(asked.substr(asked.size() - 4), ".txt");
  EXPECT_FALSE(exists(asked.substr(13)));
  EXPECT_FALSE(exists(asked.substr(13) + ".part"));
}

TEST_F(ListingFile, RemoteControlIgnoresAFileThatIsNotThePlayersAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a file of another user";
  Env temp("TEMP", root.c_str());
  ASSERT_EQ(ipc_init(), 1);
  // Somebody else gets in first under the expected name; the real answer comes later.
  Answering player([](const std::string& name) {
    std::ofstream(name) << "=== Current Playlist ===\r\n-> \x1b]0;owned\x07\r\n";
    ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  testing::internal::CaptureStdout();
  vorl::REMOTEPLAYLIST();
  std::string out = testing::internal::GetCapturedStdout();
  player.stop();
  EXPECT_EQ(out, "=== Current Playlist ===\n   A\n-> B\n   C\n");
}

// A scripted time of day for one test: `start`, then `step` seconds later at every
// reading, so the remote control's wait takes a few real frames instead of seconds.
// After `cap` readings it jumps a day on, so a wait that would never end does end.
class ScriptedDay {
 public:
  ScriptedDay(double start, double step, int cap = 400) {
    vorl_set_timeofday_source([this, start, step, cap] {
      if (++readings > cap) return start + 86400;
      last = start + step * (readings - 1);
      if (last >= 86400) last -= 86400;
      return last;
    });
  }
  ~ScriptedDay() { vorl_set_timeofday_source(nullptr); }
  int readings = 0;
  double last = -1;  // the last time of day read before any jump
};

// With no answer, the wait ends at the first reading 3 seconds after the send: the
// readings before the loop are the seed, the name and the start, then one per check.
TEST_F(ListingFile, RemoteControlGivesUpSilentlyAfterThreeSeconds) {
  ASSERT_EQ(ipc_init(), 1);  // a player that has the request in its queue, and never answers
  struct Case {
    const char* name;
    double start, step, ends_at;
  };
  const Case cases[] = {
      {"in the morning", 3600.5, 0.25, 3600.5 + 0.5 + 3},
      // Sent at 23:59:59 (the third reading): it still ends 3 seconds later, at
      // 00:00:02, and not at midnight.
      {"across midnight", 86398.5, 0.25, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env temp("TEMP", root.c_str());
    ScriptedDay day(c.start, c.step);
    testing::internal::CaptureStdout();
    vorl::REMOTEPLAYLIST();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LE(day.readings, 400) << "the wait did not end";
    EXPECT_DOUBLE_EQ(day.last, c.ends_at);
  }
}

}  // namespace
