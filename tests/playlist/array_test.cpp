/*
 * Checks the parts the playlist is built from: the growing array, the tests on names and
 * extensions, the sort, the record of visited folders and the path helpers. The array's size is
 * its capacity, while a separate count says how many slots are in use; ADDFILE keeps the two in
 * step. The sort is checked on chosen pairs and then against a plain insertion sort on random
 * texts. VISITDIR searches and extends one shared text, so its tests bring that text into a known
 * state first.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "playlist/playlist.h"
#include "temp_tree.h"

namespace {

using vorl::Playlist;

TEST(AddfileTest, GrowsBySixteenSlotsKeepingEntries) {
  Playlist file(16);
  int32_t n = 0;
  for (int i = 0; i < 16; ++i) vorl::ADDFILE(file, n, "e" + std::to_string(i));
  EXPECT_EQ(file.size(), 16u);
  // The array grows when an entry finds it full, not when the last slot is filled: 16 entries
  // still fit 16 slots, and the 17th brings the next block.
  vorl::ADDFILE(file, n, "e16");
  EXPECT_EQ(n, 17);
  EXPECT_EQ(file.size(), 32u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(file[i], "e" + std::to_string(i));
  // Entries 17 to 31 fill the second block; entry 32 is the 33rd and brings the third.
  for (int i = 17; i < 33; ++i) vorl::ADDFILE(file, n, "e" + std::to_string(i));
  EXPECT_EQ(file.size(), 48u);
  EXPECT_EQ(n, 33);
}

TEST(AddfileTest, CountOfZeroReusesSlotsFromTheStart) {
  Playlist file(16);
  int32_t n = 0;
  for (int i = 0; i < 20; ++i) vorl::ADDFILE(file, n, "old" + std::to_string(i));
  n = 0;  // as a replacing "PLAY:" does
  vorl::ADDFILE(file, n, "new");
  EXPECT_EQ(n, 1);
  EXPECT_EQ(file.size(), 32u);  // never shrinks
  EXPECT_EQ(file[0], "new");
  // Slots past the count keep their old text, so readers must stop at n.
  EXPECT_EQ(file[1], "old1");
}

TEST(EntrynameTest, DropsTrailingSeparators) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Sub/", "Sub"}, {"Sub//", "Sub"}, {"/", ""}, {"", ""}, {"../", ".."},
               {"a/b", "a/b"},  {"name", "name"}, {"a\\", "a\\"}};  // "\" is an ordinary byte here
  // A path of separators alone leaves an empty name, which callers have to expect.
  for (const auto& c : cases) EXPECT_EQ(vorl::ENTRYNAME(c.in), c.out) << c.in;
}

TEST(IsaudiofileTest, SixteenExtensionsInAnyLetterCase) {
  for (const char* ext : {"mp3", "ogg", "flac", "wav", "mid", "midi", "rmi", "kar", "mod", "xm", "s3m", "it",
                          "aiff", "aifc", "mp4", "m4a", "MP3", "Flac", "M4A"}) {
    EXPECT_TRUE(vorl::ISAUDIOFILE(ext)) << ext;
  }
  // The whole text must match, without trimming: "mp" is too short, "flacc" too long, and "aif" is
  // not accepted although "aiff" and "aifc" are.
  for (const char* ext : {"mp3 ", " mp3", "", "m3u", "txt", "aif", "mp", "flacc", "opus"}) {
    EXPECT_FALSE(vorl::ISAUDIOFILE(ext)) << ext;
  }
}

// The sort as the order is defined: an insertion sort on the lower-cased bytes.
void reference_sort(Playlist& a, int lo, int hi) {
  // Folds only A to Z, by adding 32 ("A" 65 becomes "a" 97), so bytes above 127 keep their value
  // whatever the locale.
  auto key = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  auto less = [&](const std::string& x, const std::string& y) {
    std::string kx = key(x), ky = key(y);
    // Compared as unsigned bytes: where char is signed, \x80 would count as -128 and sort before
    // all ASCII instead of after it.
    return std::lexicographical_compare(kx.begin(), kx.end(), ky.begin(), ky.end(),
                                        [](char p, char q) { return (unsigned char)p < (unsigned char)q; });
  };
  // Both bounds are inclusive. The strict comparison stops at an equal key, so equal entries do
  // not pass one another.
  for (int i = lo + 1; i <= hi; ++i)
    for (int j = i; j > lo && less(a[j], a[j - 1]); --j) std::swap(a[j], a[j - 1]);
}

TEST(SortfilesTest, ByteOrderNotNaturalOrder) {
  // The first differing byte decides: "1" comes before "2" in track10 and track2, and a space (32)
  // before a dot (46). Folding to lower case matters for "_" (95), which lies before "a" (97) but
  // after "A" (65).
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {
      {"track10.mp3", "track2.mp3"},
      {"a b.mp3", "a.mp3"},
      {"_intro.mp3", "alpha.mp3"},
      {"apple.mp3", "Zebra.mp3"},
      {"zzz.mp3", "\xc3\xa9t\xc3\xa9.mp3"},       // non-ASCII after every ASCII start
      {"~.mp3", "\x80.mp3"},
      {"\xc3\x89t\xc3\xa9.mp3", "\xc3\xa9t\xc3\xa9.mp3"},  // non-ASCII case is not folded
      {"a", "a.mp3"},                              // a key that begins a longer one first
      {"M/alpha", "M/Zed"},
  };
  for (const auto& c : cases) {
    // Starts in the wrong order; the second sort then shows that a sorted pair stays put.
    Playlist a{c.second, c.first};
    vorl::SORTFILES(a, 0, 1);
    EXPECT_EQ(a, (Playlist{c.first, c.second})) << c.first << " / " << c.second;
    vorl::SORTFILES(a, 0, 1);
    EXPECT_EQ(a, (Playlist{c.first, c.second})) << c.first << " / " << c.second;
  }
}

TEST(SortfilesTest, EqualKeysKeepTheirOrderAndCase) {
  Playlist a{"b.mp3", "A.mp3", "a.mp3", "c.mp3", "A.MP3"};
  vorl::SORTFILES(a, 0, 4);
  // The three spellings of a.mp3 share one key, so they keep the order they came in, and their
  // texts are not lower-cased.
  EXPECT_EQ(a, (Playlist{"A.mp3", "a.mp3", "A.MP3", "b.mp3", "c.mp3"}));
}

TEST(SortfilesTest, OnlyTheRangeMoves) {
  Playlist a{"z", "y", "x", "w", "v"};
  vorl::SORTFILES(a, 1, 3);
  EXPECT_EQ(a, (Playlist{"z", "w", "x", "y", "v"}));
  Playlist b{"z", "y", "x"};
  vorl::SORTFILES(b, 1, 1);
  // A range whose end lies before its start is empty and moves nothing.
  vorl::SORTFILES(b, 2, 0);
  EXPECT_EQ(b, (Playlist{"z", "y", "x"}));
}

TEST(SortfilesTest, AgreesWithTheInsertionSortOnSharedPrefixes) {
  // A fixed seed gives the same texts in every run, so a failing round can be repeated.
  std::mt19937 gen(42);
  // Few letters and at most four of them per text make equal keys frequent, which puts the stable
  // order to the test.
  const std::string alphabet = "aAbB. _/zZ\x80\xc3";
  for (int round = 0; round < 50; ++round) {
    // In odd rounds the keys are alike for their first 14 bytes and differ only after that.
    std::string prefix = round % 2 ? "/music/Artist/" : "";
    int count = 2 + static_cast<int>(gen() % 60);
    Playlist a;
    for (int i = 0; i < count; ++i) {
      std::string s = prefix;
      int len = static_cast<int>(gen() % 5);
      for (int k = 0; k < len; ++k) s += alphabet[gen() % alphabet.size()];
      a.push_back(s);
    }
    Playlist expected = a;
    // Leaves out the first or last entry at random; with two entries, lo = 1 and hi = 0 give an
    // empty range.
    int lo = static_cast<int>(gen() % 2), hi = count - 1 - static_cast<int>(gen() % 2);
    reference_sort(expected, lo, hi);
    vorl::SORTFILES(a, lo, hi);
    ASSERT_EQ(a, expected) << "round " << round;
  }
}

using VisitdirTest = TempTree;

TEST_F(VisitdirTest, WholeFullPathsCaseSensitive) {
  folder("M/sub");
  folder("m");
  vorl::RESETVISITED();
  // The text starts with a line feed, not empty, because a key is searched for with a line feed on
  // both sides. This also keeps the root from matching as the beginning of a longer path.
  EXPECT_EQ(vorl::VORL_VISITEDPATHS, "\n");
  EXPECT_TRUE(vorl::VISITDIR(at("M")));
  EXPECT_EQ(vorl::VORL_VISITEDPATHS, "\n" + at("M") + "\n");
  // Relative forms, dot parts and trailing separators all reduce to the same full path.
  for (const std::string& same : {at("M"), at("M/"), at("./M"), at("M/sub/.."), std::string("M"), std::string("./M//")}) {
    EXPECT_FALSE(vorl::VISITDIR(same)) << same;
  }
  EXPECT_TRUE(vorl::VISITDIR(at("m")));       // another spelling is another folder
  EXPECT_TRUE(vorl::VISITDIR(at("M/sub")));   // a longer path is no match
  EXPECT_TRUE(vorl::VISITDIR(root_));         // nor a shorter one
  EXPECT_EQ(vorl::VORL_VISITEDPATHS, "\n" + at("M") + "\n" + at("m") + "\n" + at("M/sub") + "\n" + root_ + "\n");

  link("M", "alias");  // reached again through a link: a new path
  EXPECT_TRUE(vorl::VISITDIR(at("alias")));

  vorl::RESETVISITED();
  EXPECT_TRUE(vorl::VISITDIR(at("M")));
}

TEST_F(VisitdirTest, KeysWithLineFeedsMatchTheTextAsWritten) {
  vorl::RESETVISITED();
  EXPECT_TRUE(vorl::VISITDIR("/p/a"));
  EXPECT_TRUE(vorl::VISITDIR("/p/b"));
  // The text holds "\n/p/a\n/p/b\n", so a key spanning both lines is found in it.
  EXPECT_FALSE(vorl::VISITDIR("/p/a\n/p/b"));
  EXPECT_TRUE(vorl::VISITDIR("/p/a\n/p/c"));
  // ... and once recorded, each of its lines is a key on its own.
  EXPECT_FALSE(vorl::VISITDIR("/p/c"));
}

TEST_F(VisitdirTest, TextWithoutLeadingLineFeed) {
  // Before the first reset the text is empty, so the first key is not yet between
  // two line feeds and needs to be recorded twice before it counts.
  vorl::VORL_VISITEDPATHS.clear();
  EXPECT_TRUE(vorl::VISITDIR("/q"));
  EXPECT_EQ(vorl::VORL_VISITEDPATHS, "/q\n");
  // The text "/q\n" has no line feed before the key, so it is recorded again; "/q\n/q\n" then
  // holds it between two.
  EXPECT_TRUE(vorl::VISITDIR("/q"));
  EXPECT_FALSE(vorl::VISITDIR("/q"));
  // Puts back the leading line feed for whatever uses the shared text next.
  vorl::RESETVISITED();
}

using PathUtilTest = TempTree;

TEST_F(PathUtilTest, Abspath) {
  EXPECT_EQ(vorl::ABSPATH("/x/y.mp3"), "/x/y.mp3");
  EXPECT_EQ(vorl::ABSPATH("song.mp3"), root_ + "/song.mp3");
  // Dot parts are kept here, while vorl_realpath folds them.
  EXPECT_EQ(vorl::ABSPATH("../x"), root_ + "/../x");
  EXPECT_EQ(vorl::ABSPATH("C:song.mp3"), root_ + "/C:song.mp3");
  EXPECT_EQ(vorl::ABSPATH(""), root_ + "/");
  ASSERT_EQ(chdir("/"), 0);
  // The current folder already ends in a separator, so no second one is added.
  EXPECT_EQ(vorl::ABSPATH("song.mp3"), "/song.mp3");
}

TEST_F(PathUtilTest, Pathexists) {
  file("a.mp3");
  folder("dir");
  EXPECT_TRUE(vorl::PATHEXISTS("a.mp3"));
  EXPECT_TRUE(vorl::PATHEXISTS("dir"));
  EXPECT_TRUE(vorl::PATHEXISTS(at("dir/")));
  EXPECT_FALSE(vorl::PATHEXISTS(""));
  EXPECT_FALSE(vorl::PATHEXISTS("missing"));
  // The length is given because the text holds a zero byte: cut off there it would name a.mp3,
  // which exists.
  EXPECT_FALSE(vorl::PATHEXISTS(std::string("a.mp3\0x", 7)));
}

}  // namespace
