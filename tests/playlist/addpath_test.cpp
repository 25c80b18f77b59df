/*
 * Lays out real files, folders, lists and links in a scratch folder and checks which entries
 * ADDPATH makes of one path, in which order, and what it prints. The helper expand clears the
 * record of visited folders, walks the path into a fresh array and returns the slots in use. Tests
 * that need two walks, earlier entries or the array's size make these calls themselves. The record
 * of visited folders outlives a call, so a walk that should start afresh needs RESETVISITED first.
 */
#include <string>
#include <vector>

#include "playlist/playlist.h"
#include "temp_tree.h"
#include "tests/support/deadline.h"

namespace {

using vorl::Playlist;

class AddpathTest : public TempTree {
 protected:
  // The entries that one handed-over path yields, and what it printed.
  std::vector<std::string> expand(const std::string& path, std::string* printed = nullptr) {
    Playlist file(16);
    int32_t n = 0;
    testing::internal::CaptureStdout();
    // Without this, a folder expanded earlier in the same test would be skipped and yield nothing.
    vorl::RESETVISITED();
    vorl::ADDPATH(file, n, path);
    std::string out = testing::internal::GetCapturedStdout();
    if (printed) {
      *printed = out;
    } else {
      // A caller that passes no place for the output states that no notice is expected, so a
      // notice fails the test.
      EXPECT_EQ(out, "") << path;
    }
    // The array's size counts spare slots too; the entries end at n.
    return std::vector<std::string>(file.begin(), file.begin() + n);
  }
  using Entries = std::vector<std::string>;
};

TEST_F(AddpathTest, FolderYieldsSortedBlockThenSubfoldersDepthFirst) {
  file("M/b.mp3");
  file("M/A.flac");
  file("M/notes.txt");
  file("X/z.ogg");
  // Absolute, so that it shares the root with the folder's own files when sorted. Written as
  // X/z.ogg it would come back in that form and be compared by its first letter against their
  // leading slash.
  file("M/list.m3u", at("X/z.ogg") + "\r\n");
  file("M/Zed/1.wav");
  file("M/alpha/x.mp3");
  file("M/alpha/deep/y.mp3");
  // The list's entry joins M's own files before the sort. Letter case is ignored among subfolders
  // too, so alpha comes before Zed, and alpha/deep is finished before Zed is entered.
  EXPECT_EQ(expand(at("M")), (Entries{at("M/A.flac"), at("M/b.mp3"), at("X/z.ogg"), at("M/alpha/x.mp3"),
                                      at("M/alpha/deep/y.mp3"), at("M/Zed/1.wav")}));
}

TEST_F(AddpathTest, ListNamedDirectlyKeepsItsOrder) {
  file("c.mp3");
  file("a.mp3");
  file("b.mp3");
  file("list.m3u", "c.mp3\na.mp3\nb.mp3\n");
  EXPECT_EQ(expand("list.m3u"), (Entries{"c.mp3", "a.mp3", "b.mp3"}));
  // Found in a folder walk, the same list is sorted together with the folder's files.
  file("d/list.m3u", at("c.mp3") + "\n" + at("a.mp3") + "\n");
  file("d/b.mp3");
  // The list's entries start with "/" (byte 47), which sorts before the "d" of d/b.mp3, so c.mp3
  // comes before b.mp3.
  EXPECT_EQ(expand("d"), (Entries{at("a.mp3"), at("c.mp3"), "d/b.mp3"}));
}

TEST_F(AddpathTest, WhatAFolderWalkTakesIn) {
  // What follows the last dot decides: "song." has an empty extension and track.mp3.bak has "bak",
  // so neither is taken.
  for (const char* name : {"LIST.M3U", "song.MP3", "mp3", "._song.mp3", ".hidden.ogg", "song.", "notes.txt",
                           "readme", "track.mp3.bak", "x.Flac"}) {
    file(std::string("F/") + name);
  }
  file("F/LIST.M3U", "notes.txt\n");  // found beside the list, and taken whatever it is
  file("F/m3u", "F/x.Flac\n");       // a name without a dot is its own extension
  file("F/Live.mp3/inner.ogg");      // a folder, whatever its name says
  // x.Flac comes once from the folder and once from the list m3u. "_" (95) sorts before "h" (104),
  // which puts ._song.mp3 first.
  EXPECT_EQ(expand("F"), (Entries{"F/._song.mp3", "F/.hidden.ogg", "F/mp3", "F/notes.txt", "F/song.MP3",
                                  "F/x.Flac", "F/x.Flac", "F/Live.mp3/inner.ogg"}));
}

TEST_F(AddpathTest, FileNamedDirectlyIsTakenWhateverItsExtension) {
  file("notes.txt");
  file("plain");
  // The file is empty, so read as a list it would give no entry; getting its path back shows it
  // was taken as a plain file.
  file("d.v2/m3u");       // the extension is taken over the whole path: "v2/m3u"
  file("Live.mp3/a.mp3");
  file("L.M3U", "notes.txt\n");
  struct Case {
    std::string path;
    Entries entries;
  } cases[] = {
      {"notes.txt", {"notes.txt"}},
      {"plain", {"plain"}},
      {"d.v2/m3u", {"d.v2/m3u"}},
      {"Live.mp3", {"Live.mp3/a.mp3"}},
      {"L.M3U", {"notes.txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.path), c.entries) << c.path;
}

TEST_F(AddpathTest, FolderTextKeepsThePathAsGiven) {
  file("Music/a.mp3");
  file("Music/sub/b.mp3");
  struct Case {
    std::string path;
    Entries entries;
  } cases[] = {
      {"Music", {"Music/a.mp3", "Music/sub/b.mp3"}},
      {"Music/", {"Music/a.mp3", "Music/sub/b.mp3"}},
      {"Music//", {"Music//a.mp3", "Music//sub/b.mp3"}},
      {"./Music", {"./Music/a.mp3", "./Music/sub/b.mp3"}},
      {at("Music"), {at("Music/a.mp3"), at("Music/sub/b.mp3")}},
  };
  // These spellings reach one folder, and a separator is added only where the path does not end in
  // one.
  for (const auto& c : cases) EXPECT_EQ(expand(c.path), c.entries) << c.path;
  // Has to come after the loop, whose relative paths start from the scratch folder.
  ASSERT_EQ(chdir("Music"), 0);
  EXPECT_EQ(expand("."), (Entries{"./a.mp3", "./sub/b.mp3"}));
  EXPECT_EQ(expand("./"), (Entries{"./a.mp3", "./sub/b.mp3"}));
}

TEST_F(AddpathTest, NoticesAndTheWalkGoesOn) {
  file("D/a.mp3");
  file("D/z.mp3");
  socket_file("D/locked.m3u");
  socket_file("top.m3u");
  std::string printed;
  EXPECT_EQ(expand("D", &printed), (Entries{"D/a.mp3", "D/z.mp3"}));
  EXPECT_EQ(printed, "Not readable: D/locked.m3u\n");
  EXPECT_EQ(expand("top.m3u", &printed), Entries{});
  EXPECT_EQ(printed, "Not readable: top.m3u\n");
  EXPECT_EQ(expand("missing.mp3", &printed), Entries{});
  EXPECT_EQ(printed, "Not found: missing.mp3\n");
  EXPECT_EQ(expand("", &printed), Entries{});
  EXPECT_EQ(printed, "Not found: \n");
  EXPECT_EQ(expand("D/a.mp3/", &printed), Entries{});  // a file is no folder
  EXPECT_EQ(printed, "Not found: D/a.mp3/\n");
}

// Named pipes and devices never hold up the walk: a list that is no regular file is
// not readable, and an audio name is taken in like any other file (the sound layer
// later finds that it cannot be opened).
TEST_F(AddpathTest, SpecialFilesNeverHoldUpTheWalk) {
  // Also creates D, which mkfifo needs, as it makes no parent folders.
  file("D/b.wav");
  ASSERT_EQ(mkfifo("D/a.mp3", 0600), 0);
  ASSERT_EQ(mkfifo("D/list.m3u", 0600), 0);
  link("/dev/zero", "zero.m3u");
  std::string printed;
  using test_support::returns_within;
  EXPECT_EQ(returns_within("the walk of a folder with named pipes", [&] { return expand("D", &printed); }),
            (Entries{"D/a.mp3", "D/b.wav"}));
  EXPECT_EQ(printed, "Not readable: D/list.m3u\n");
  EXPECT_EQ(returns_within("a list that is an endless device", [&] { return expand("zero.m3u", &printed); }),
            Entries{});
  EXPECT_EQ(printed, "Not readable: zero.m3u\n");
}

TEST_F(AddpathTest, SameFolderOncePerHandedOverPath) {
  file("M/a.mp3");
  // From here on this name hides the fixture's file() helper, so the tree must be laid out before.
  Playlist file(16);
  int32_t n = 0;
  vorl::RESETVISITED();
  vorl::ADDPATH(file, n, "M");
  vorl::ADDPATH(file, n, at("M/"));  // the same folder, not reset in between
  EXPECT_EQ(n, 1);
  // Forgets the folders but leaves array and count alone, so the next walk appends M/a.mp3 a
  // second time.
  vorl::RESETVISITED();
  vorl::ADDPATH(file, n, "M");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(file[1], "M/a.mp3");
}

TEST_F(AddpathTest, LinkLoopsEndTheWalk) {
  file("M/a.mp3");
  file("M/sub/b.mp3");
  link(".", "M/self");
  link("..", "M/sub/up");
  link(at("M"), "M/sub/abs");
  // All three links lead back to M, which the walk is already inside, and nothing is listed
  // through them even once. VISITDIR alone would not stop this: it takes M/self for a new path.
  EXPECT_EQ(expand("M"), (Entries{"M/a.mp3", "M/sub/b.mp3"}));
}

TEST_F(AddpathTest, LinkToAnotherFolderIsWalkedUnderItsOwnPath) {
  file("M/a/x.mp3");
  // A link's target is read from the folder holding the link, so "a" means M/a. That folder does
  // not enclose the link, so its files are listed again under M/b.
  link("a", "M/b");
  link("a/x.mp3", "M/y.mp3");
  link("nowhere", "M/dangling.mp3");
  EXPECT_EQ(expand("M"), (Entries{"M/y.mp3", "M/a/x.mp3", "M/b/x.mp3"}));
}

TEST_F(AddpathTest, ListEntryBesideTheSameFileGivesItTwice) {
  file("M/a.mp3");
  file("M/b.mp3");
  file("M/l.m3u", "M/b.mp3\n");
  // Only folders are remembered as visited; files are not checked for duplicates.
  EXPECT_EQ(expand("M"), (Entries{"M/a.mp3", "M/b.mp3", "M/b.mp3"}));
}

TEST_F(AddpathTest, AppendsBehindEntriesAlreadyThere) {
  file("M/b.mp3");
  file("M/a.mp3");
  Playlist file(16);
  int32_t n = 0;
  // Would end up last if the sort took in the whole array.
  vorl::ADDFILE(file, n, "zz-first");
  vorl::RESETVISITED();
  vorl::ADDPATH(file, n, "M");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(file[0], "zz-first");  // entries below the count are never moved
  EXPECT_EQ(file[1], "M/a.mp3");
  EXPECT_EQ(file[2], "M/b.mp3");
}

TEST_F(AddpathTest, LargeFolderGrowsTheArray) {
  // Starting at 100 keeps three digits, so text order equals number order.
  for (int i = 0; i < 40; ++i) file("M/" + std::to_string(100 + i) + ".ogg");
  for (int i = 0; i < 20; ++i) folder("M/s" + std::to_string(10 + i));
  file("M/s29/last.mp3");
  Playlist file(16);
  int32_t n = 0;
  vorl::RESETVISITED();
  vorl::ADDPATH(file, n, "M");
  EXPECT_EQ(n, 41);
  // 41 entries need three blocks of 16. Had the 20 folder names passed through the array too, 60
  // slots would have made it 64.
  EXPECT_EQ(file.size(), 48u);
  EXPECT_EQ(file[0], "M/100.ogg");
  EXPECT_EQ(file[39], "M/139.ogg");
  EXPECT_EQ(file[40], "M/s29/last.mp3");
}

}  // namespace
