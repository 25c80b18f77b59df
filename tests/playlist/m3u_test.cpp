#include <sys/stat.h>

#include <string>
#include <vector>

#include "playlist/playlist.h"
#include "temp_tree.h"
#include "tests/support/deadline.h"

namespace {

using vorl::Playlist;
using Entries = std::vector<std::string>;

class M3uTest : public TempTree {
 protected:
  Entries parse(const std::string& list) {
    Playlist file(16);
    int32_t n = 0;
    testing::internal::CaptureStdout();
    vorl::PARSEM3U(list, file, n);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << list;
    return Entries(file.begin(), file.begin() + n);
  }
};

TEST_F(M3uTest, CommentsBlanksAndTrimming) {
  file("song.mp3");
  file("other.mp3");
  // The tab is kept, so that line names no file.
  file("L/a.m3u",
       "#EXTM3U\n#EXTINF:215,Artist - Title\nsong.mp3\n\n   \n  #note\n  other.mp3  \n\tsong.mp3\n"
       "# song.mp3\nmissing.mp3\nsong.mp3\n");
  EXPECT_EQ(parse("L/a.m3u"), (Entries{"song.mp3", "other.mp3", "song.mp3"}));
}

TEST_F(M3uTest, LineAsWrittenFirstThenBesideTheList) {
  folder("cwd");
  file("Lists/a.m3u", "song.mp3\n");
  ASSERT_EQ(chdir("cwd"), 0);
  const std::string list = at("Lists/a.m3u");
  EXPECT_EQ(parse(list), Entries{});  // neither exists
  file(at("Lists/song.mp3"));
  EXPECT_EQ(parse(list), Entries{at("Lists/song.mp3")});
  file(at("cwd/song.mp3"));
  EXPECT_EQ(parse(list), Entries{"song.mp3"});  // the current folder wins
}

TEST_F(M3uTest, ListFolderKeepsTheListPathsForm) {
  file("Lists/sub/song.mp3");
  file("Lists/sub/a.m3u", "song.mp3\n/song.mp3\n");
  // An absolute line naming nothing is tried behind the list folder too.
  EXPECT_EQ(parse("Lists/sub/a.m3u"), (Entries{"Lists/sub/song.mp3", "Lists/sub//song.mp3"}));
  EXPECT_EQ(parse("./Lists//sub/a.m3u"), (Entries{"./Lists//sub/song.mp3", "./Lists//sub//song.mp3"}));
  ASSERT_EQ(chdir("Lists/sub"), 0);
  // No separator: the list folder is empty, so only the current folder counts.
  EXPECT_EQ(parse("a.m3u"), (Entries{"song.mp3"}));
}

TEST_F(M3uTest, AnyExistingFileButNoFoldersAndNoNesting) {
  file("notes.txt");
  file("other.m3u", "notes.txt\n");
  folder("dir");
  file("a.m3u", "dir\nother.m3u\nnotes.txt\nnotes.txt\nhttp://example.com/stream.mp3\n");
  EXPECT_EQ(parse("a.m3u"), (Entries{"other.m3u", "notes.txt", "notes.txt"}));
}

TEST_F(M3uTest, EveryLineEndFormGivesTheSameEntries) {
  file("a.mp3");
  file("b.mp3");
  file("c.mp3");
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"CR LF", "a.mp3\r\nb.mp3\r\nc.mp3\r\n"},
      {"LF", "a.mp3\nb.mp3\nc.mp3\n"},
      {"CR", "a.mp3\rb.mp3\rc.mp3\r"},
      {"LF CR", "a.mp3\n\rb.mp3\n\rc.mp3\n\r"},
      {"mixed, no last end", "a.mp3\r\n\r\nb.mp3\n\n\r\rc.mp3"},
      {"ended by byte 26", "a.mp3\nb.mp3\nc.mp3\x1a\nd.mp3\n"},
      {"byte 26 inside the last line", "a.mp3\nb.mp3\nc.mp3\x1a.bak\n"},
  };
  for (const auto& c : cases) {
    file("l.m3u", c.text);
    EXPECT_EQ(parse("l.m3u"), (Entries{"a.mp3", "b.mp3", "c.mp3"})) << c.name;
  }
}

TEST_F(M3uTest, ListsThatYieldNothing) {
  file("a.mp3");
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"comments and blanks", "#EXTM3U\n\n   \r\n# a.mp3\n"},
      {"byte 26 first", "\x1a" "a.mp3\n"},
      {"byte-order mark before a path", "\xEF\xBB\xBF" "a.mp3\n"},
  };
  for (const auto& c : cases) {
    file("l.m3u", c.text);
    EXPECT_EQ(parse("l.m3u"), Entries{}) << c.name;
  }
  // A byte-order mark keeps the first line from being a comment, and it names nothing.
  file("l.m3u", "\xEF\xBB\xBF#EXTM3U\na.mp3\n");
  EXPECT_EQ(parse("l.m3u"), Entries{"a.mp3"});
  // A list gone since it was found readable gives nothing.
  EXPECT_EQ(parse("gone.m3u"), Entries{});
}

// A list that is no regular file gives nothing and never waits: a named pipe without a
// writer, a device that never ends.
TEST_F(M3uTest, ListsThatAreNoRegularFileGiveNothing) {
  file("a.mp3");
  ASSERT_EQ(mkfifo("pipe.m3u", 0600), 0);
  link("/dev/zero", "zero.m3u");
  using test_support::returns_within;
  EXPECT_EQ(returns_within("a list that is a named pipe", [&] { return parse("pipe.m3u"); }), Entries{});
  EXPECT_EQ(returns_within("a list that is an endless device", [&] { return parse("zero.m3u"); }), Entries{});
}

TEST_F(M3uTest, AppendsBehindTheCountAndGrows) {
  std::string text;
  for (int i = 0; i < 20; ++i) {
    file("t" + std::to_string(i) + ".ogg");
    text += "t" + std::to_string(i) + ".ogg\n";
  }
  file("l.m3u", text);
  Playlist file(16);
  int32_t n = 0;
  vorl::ADDFILE(file, n, "first");
  vorl::PARSEM3U("l.m3u", file, n);
  EXPECT_EQ(n, 21);
  EXPECT_EQ(file.size(), 32u);
  EXPECT_EQ(file[0], "first");
  EXPECT_EQ(file[1], "t0.ogg");
  EXPECT_EQ(file[20], "t19.ogg");
}

}  // namespace
