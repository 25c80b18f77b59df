/*
 * Checks the shuffle of a whole array and the one that keeps one entry in place, draw by draw. A
 * scripted source hands out chosen values and counts draws and reseeds. At position i, from the
 * last entry down to 1, a draw r picks j as the whole part of r * (i + 1), and entries i and j
 * change places. With an entry to keep, the others are numbered without it and shuffled among
 * themselves. The last test runs on the real generator and checks what must hold for any draws.
 */
#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "os/clock.h"
#include "playlist/playlist.h"

#include <gtest/gtest.h>

namespace {

using vorl::Playlist;

// Scripts the generator: each draw takes the next value; counts draws and reseeds.
class ShuffleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorl_set_random_source(
        [this] {
          ++draws_;
          // A script that has run out yields 0, which picks entry 0; the draw is counted all the
          // same, so a surplus one shows in draws_.
          if (script_.empty()) return 0.0f;
          float r = script_.front();
          script_.pop_front();
          return r;
        },
        [this](double) { ++reseeds_; });
  }
  // The installed functions hold a pointer to this fixture, so they must go before it does.
  void TearDown() override { vorl_set_random_source({}, {}); }

  void script(std::initializer_list<float> values) { script_.assign(values.begin(), values.end()); }
  // A draw that maps to j at position i.
  static float draw_for(int j, int i) { return (static_cast<float>(j) + 0.5f) / static_cast<float>(i + 1); }

  std::deque<float> script_;
  int draws_ = 0;
  int reseeds_ = 0;
};

TEST_F(ShuffleTest, WorkedExampleKeepsTheEntry) {
  Playlist a{"A", "B", "C", "D"};
  // Without B the entries are A C D. The first draw, 1.5 / 3 = 0.5, lies in the middle of the span
  // for j = 1, clear of rounding, and gives A D C; the second gives D A C. B stays in slot 1.
  script({draw_for(1, 2), draw_for(0, 1)});
  vorl::SHUFFLEARRAYEXCEPT(a, 4, 1);
  EXPECT_EQ(a, (Playlist{"D", "B", "A", "C"}));
  EXPECT_EQ(draws_, 2);
  EXPECT_EQ(reseeds_, 1);
}

TEST_F(ShuffleTest, WholeShuffleDrawsFromTheLastEntryDown) {
  Playlist a{"A", "B", "C", "D", "spare"};
  // i = 3: j = 0 (swap D, A); i = 2: j = 2 (stays); i = 1: j = 0 (swap B, D).
  script({draw_for(0, 3), draw_for(2, 2), draw_for(0, 1)});
  vorl::SHUFFLEARRAY(a, 4);
  // The count is 4, so the fifth slot is left alone.
  EXPECT_EQ(a, (Playlist{"B", "D", "C", "A", "spare"}));
  EXPECT_EQ(draws_, 3);
  EXPECT_EQ(reseeds_, 1);
}

TEST_F(ShuffleTest, TooFewEntriesDrawNothing) {
  for (int n : {0, 1}) {
    for (int k : {-1, 0, 1, 5}) {
      Playlist a{"A", "B"};
      vorl::SHUFFLEARRAYEXCEPT(a, n, k);
      vorl::SHUFFLEARRAY(a, n);
      EXPECT_EQ(a, (Playlist{"A", "B"}));
    }
  }
  EXPECT_EQ(draws_, 0);
  // With fewer than two entries the generator is not even reseeded, so its sequence is
  // undisturbed.
  EXPECT_EQ(reseeds_, 0);
}

TEST_F(ShuffleTest, TwoEntriesAreShuffledWholeWhateverTheKeptIndex) {
  struct Case {
    int k;
    float r;
    Playlist result;
  } cases[] = {
      {0, 0.25f, {"B", "A"}}, {0, 0.75f, {"A", "B"}}, {1, 0.25f, {"B", "A"}}, {-1, 0.49f, {"B", "A"}},
      {7, 0.5f, {"A", "B"}},
  };
  for (const auto& c : cases) {
    // Cleared by hand, because SetUp runs once for the whole test and not for each case.
    draws_ = reseeds_ = 0;
    Playlist a{"A", "B"};
    script({c.r});
    vorl::SHUFFLEARRAYEXCEPT(a, 2, c.k);
    EXPECT_EQ(a, c.result) << c.k << " " << c.r;
    EXPECT_EQ(draws_, 1);
    EXPECT_EQ(reseeds_, 1);
  }
}

TEST_F(ShuffleTest, KeptEntryStaysAndTheRestAreShuffledAmongThemselves) {
  {
    Playlist a{"A", "B", "C"};
    // Only A and C take part, so a single draw settles their order.
    script({draw_for(0, 1)});
    vorl::SHUFFLEARRAYEXCEPT(a, 3, 1);
    EXPECT_EQ(a, (Playlist{"C", "B", "A"}));
    EXPECT_EQ(draws_, 1);
  }
  {
    draws_ = 0;
    Playlist a{"A", "B", "C", "D", "E", "spare1", "spare2"};
    // Ranks 0 1 2 3: i = 3 -> j = 1, i = 2 -> j = 0, i = 1 -> j = 1.
    // Order list 0 1 2 3 -> 0 3 2 1 -> 2 3 0 1 -> 2 3 0 1.
    script({draw_for(1, 3), draw_for(0, 2), draw_for(1, 1)});
    vorl::SHUFFLEARRAYEXCEPT(a, 5, 4);
    // The final order 2 3 0 1 tells which entry each slot receives: slot 0 gets C, slot 1 gets D,
    // then A and B.
    EXPECT_EQ(a, (Playlist{"C", "D", "A", "B", "E", "spare1", "spare2"}));
    EXPECT_EQ(draws_, 3);
  }
}

TEST_F(ShuffleTest, NoEntryToKeepShufflesAsTheWholeShuffleDoes) {
  // One index below the range and one just past it, as the valid ones are 0 to 4.
  for (int k : {-1, 5}) {
    Playlist expected{"A", "B", "C", "D", "E"};
    script({0.9f, 0.1f, 0.6f, 0.3f});
    vorl::SHUFFLEARRAY(expected, 5);
    // Drops what the reference shuffle counted, so the checks below see the second one alone.
    draws_ = reseeds_ = 0;
    Playlist a{"A", "B", "C", "D", "E"};
    script({0.9f, 0.1f, 0.6f, 0.3f});
    vorl::SHUFFLEARRAYEXCEPT(a, 5, k);
    EXPECT_EQ(a, expected) << k;
    EXPECT_EQ(draws_, 4);
    EXPECT_EQ(reseeds_, 1);  // only inside the whole shuffle
  }
}

TEST_F(ShuffleTest, DrawMapsToAnIndexInSinglePrecision) {
  // 0x1.d1745cp-2 * 11 is 4.99999986 exactly but rounds to 5 in single precision.
  const float r = 0x1.d1745cp-2f;
  // Makes sure the chosen value does tell the two apart: in double precision the index would be 4.
  ASSERT_EQ(std::floor(static_cast<double>(r) * 11.0), 4.0);
  Playlist a;
  for (int i = 0; i < 11; ++i) a.push_back(std::to_string(i));
  std::vector<float> draws(10, 0.999999f);  // j = i: nothing moves after the first
  draws[0] = r;
  script_.assign(draws.begin(), draws.end());
  vorl::SHUFFLEARRAY(a, 11);
  // Entries 10 and 5 changed places, so j was 5.
  EXPECT_EQ(a[5], "10");
  EXPECT_EQ(a[10], "5");
  // The largest draw below 1 never reaches past the entry itself.
  Playlist b{"A", "B", "C"};
  // This value is 1 - 2^-24. Times 3 it rounds to 3 - 2^-22, whole part 2; times 2 it is 2 -
  // 2^-23, whole part 1. Both entries stay.
  script({std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 0.0f)});
  vorl::SHUFFLEARRAY(b, 3);
  EXPECT_EQ(b, (Playlist{"A", "B", "C"}));
}

TEST(ShuffleRealGeneratorTest, SameTextsAndTheKeptEntry) {
  Playlist a;
  for (int i = 0; i < 200; ++i) a.push_back("track" + std::to_string(i));
  a.push_back("spare");
  Playlist before = a;
  for (int round = 0; round < 20; ++round) {
    // Rounds build on one another: the array is not put back in between, so a lost or doubled text
    // would stay visible.
    vorl::SHUFFLEARRAYEXCEPT(a, 200, 37);
    EXPECT_EQ(a[37], before[37]);
    EXPECT_EQ(a[200], "spare");
    // Sorted copies of the first 200 slots compare the texts regardless of their order.
    Playlist sorted_now(a.begin(), a.begin() + 200), sorted_before(before.begin(), before.begin() + 200);
    std::sort(sorted_now.begin(), sorted_now.end());
    std::sort(sorted_before.begin(), sorted_before.end());
    ASSERT_EQ(sorted_now, sorted_before);
  }
  // With 199 entries moving, ending in the starting order by chance is practically impossible.
  EXPECT_NE(a, before);
  vorl::SHUFFLEARRAY(a, 200);
  Playlist sorted_now(a.begin(), a.begin() + 200), sorted_before(before.begin(), before.begin() + 200);
  std::sort(sorted_now.begin(), sorted_now.end());
  std::sort(sorted_before.begin(), sorted_before.end());
  EXPECT_EQ(sorted_now, sorted_before);
}

}  // namespace
