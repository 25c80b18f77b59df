/*
 * Checks the system functions the playlist stands on: folding a path into a caller's buffer,
 * telling whether a file can be read, the time of day and the random generator. The path functions
 * take C strings and answer 1 or 0, with null and odd sizes refused. The generator is shared
 * state: a seed or a scripted source stays in force after the call, so a test that installs a
 * source must take it out again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/path.h"
#include "temp_tree.h"
#include "tests/support/deadline.h"

namespace {

using RealpathTest = TempTree;

std::string realpath_of(const char* path, int32_t size, int32_t* result) {
  // The filler holds no zero byte, so the text must come back terminated. A size of 0 leaves the
  // buffer untouched; such calls are made directly in BufferLimits.
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1) + 8, '#');
  *result = vorl_realpath(path, buf.data(), size);
  return std::string(buf.data());
}

// The path is worked out from its text alone. A ".." at the root has nothing to drop and stays
// there, so /../../a gives /a.
TEST_F(RealpathTest, FoldsDotPartsLexically) {
  struct Case {
    std::string path;
    std::string full;
  } cases[] = {
      {"a/../b", root_ + "/b"},  // whether or not such a file exists
      {"b", root_ + "/b"},
      {".", root_},
      {"./x/./y/", root_ + "/x/y"},
      {"x//y", root_ + "/x/y"},
      {"/p/q/../r", "/p/r"},
      {"/p/./q/", "/p/q"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    int32_t r = -1;
    EXPECT_EQ(realpath_of(c.path.c_str(), 4096, &r), c.full) << c.path;
    EXPECT_EQ(r, 1) << c.path;
  }
}

TEST_F(RealpathTest, LinksAreNotFollowed) {
  folder("real");
  link("real", "alias");
  int32_t r = 0;
  // Had the link been followed, the result would end in /real.
  EXPECT_EQ(realpath_of("alias/../alias", 4096, &r), root_ + "/alias");
  EXPECT_EQ(r, 1);
}

TEST_F(RealpathTest, BufferLimits) {
  // "/abc" is 4 bytes: it fits a buffer of 5 and no smaller one.
  int32_t r = -1;
  EXPECT_EQ(realpath_of("/abc", 5, &r), "/abc");
  EXPECT_EQ(r, 1);
  // A short buffer still gets the part that fits, three bytes and the zero, so only the result 0
  // tells that the path was cut.
  EXPECT_EQ(realpath_of("/abc", 4, &r), "/ab");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(realpath_of("/abc", 1, &r), "");
  EXPECT_EQ(r, 0);

  char buf[8] = "intact";
  EXPECT_EQ(vorl_realpath(nullptr, buf, 8), 0);
  EXPECT_EQ(vorl_realpath("/abc", nullptr, 8), 0);
  EXPECT_EQ(vorl_realpath("/abc", buf, 0), 0);
  EXPECT_EQ(vorl_realpath("/abc", buf, -5), 0);
  EXPECT_STREQ(buf, "intact");
}

using CanreadTest = TempTree;

TEST_F(CanreadTest, OpensForReadingOnlyFiles) {
  file("song.mp3", "x");
  folder("sub");
  socket_file("sock");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  EXPECT_EQ(vorl_canread("song.mp3"), 1);
  EXPECT_EQ(vorl_canread("missing.mp3"), 0);
  // Opening a folder for reading can succeed on Linux, so a successful open alone would not tell
  // it from a file.
  EXPECT_EQ(vorl_canread("sub"), 0);
  EXPECT_EQ(vorl_canread("sock"), 0);
  // Only a regular file counts, links followed; a pipe without a writer answers at
  // once instead of waiting for one.
  link("song.mp3", "song-link.mp3");
  link("pipe", "pipe-link");
  link("/dev/zero", "zero");
  EXPECT_EQ(vorl_canread("song-link.mp3"), 1);
  for (const char* special : {"pipe", "pipe-link", "zero"}) {
    EXPECT_EQ(test_support::returns_within(std::string("the reading check of ") + special,
                                           [&] { return vorl_canread(special); }),
              0)
        << special;
  }
  EXPECT_EQ(vorl_canread(nullptr), 0);
}

TEST(ClockTest, TimeOfDayIsSecondsSinceLocalMidnight) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  double expected = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  double t = vorl_timeofday();
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, 86401.0);
  // Allow for a midnight passing between the two readings.
  double diff = std::fabs(t - expected);
  // For example, 86399 from the first reading and 0.5 from the second differ by 86398.5, which the
  // second condition accepts.
  EXPECT_TRUE(diff < 2.0 || diff > 86398.0) << t << " vs " << expected;
}

TEST(ClockTest, GeneratorIsUniformAndFollowsItsSeed) {
  vorl_randomize(1234.5);
  std::vector<float> first;
  double sum = 0;
  for (int i = 0; i < 20000; ++i) {
    float r = vorl_rnd();
    ASSERT_GE(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    if (i < 16) first.push_back(r);
    sum += r;
  }
  // The mean of 20000 uniform draws strays by about 0.002, so 0.02 leaves ample room.
  EXPECT_NEAR(sum / 20000, 0.5, 0.02);

  vorl_randomize(1234.5);
  for (float r : first) EXPECT_EQ(vorl_rnd(), r);
  // Seeds a fraction of a second apart give different sequences.
  vorl_randomize(1234.501);
  int same = 0;
  for (float r : first) same += vorl_rnd() == r;
  // Tolerates a chance match or two among the 16 draws.
  EXPECT_LT(same, 3);
}

TEST(ClockTest, ScriptedSourceReplacesDrawsAndReportsSeeds) {
  std::vector<double> seeds;
  float next = 0.25f;
  vorl_set_random_source([&] { return next; }, [&](double s) { seeds.push_back(s); });
  vorl_randomize(7.5);
  EXPECT_EQ(vorl_rnd(), 0.25f);
  next = 0.75f;
  EXPECT_EQ(vorl_rnd(), 0.75f);
  // Needed before the test ends, because both functions refer to its local variables; empty ones
  // bring the built-in generator back.
  vorl_set_random_source({}, {});
  EXPECT_EQ(seeds, std::vector<double>{7.5});
  float r = vorl_rnd();
  EXPECT_TRUE(r >= 0.0f && r < 1.0f);
}

}  // namespace
