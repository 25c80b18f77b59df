#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tags/tags.h"
#include "tests/support/deadline.h"
#include "tests/tags/fixture.h"

using tagtest::Bytes;
using tagtest::Found;
using tagtest::TempDir;

TEST(CleanString, DropsControlBytesAndTrimsSpaces) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Title\r\n  ", "Title"},
      {std::string(1, '\0'), ""},
      {"A\tB", "AB"},
      {std::string("Ti\0tle", 6), "Title"},
      {"\x7f\xc8", "\x7f\xc8"},
      {"", ""},
      {"   ", ""},
      {" \t a b \t ", "a b"},
      {"\x1f" "x" "\x20", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(vorl::CLEANSTRING(c.in), c.out) << c.in;
}

TEST(ByteOrder, Read32) {
  EXPECT_EQ(vorl::READLE32("ABCD", 1), 1145258561);
  EXPECT_EQ(vorl::READLE32("ABCD", 2), -1);
  EXPECT_EQ(vorl::READLE32("ABCD", 0), -1);
  EXPECT_EQ(vorl::READLE32("ABCD", -5), -1);
  EXPECT_EQ(vorl::READLE32("ABCD", INT32_MAX), -1);
  EXPECT_EQ(vorl::READLE32("xABCD", 2), 1145258561);
  EXPECT_EQ(vorl::READLE32(std::string("\0\0\0\x80", 4), 1), INT32_MIN);
  EXPECT_EQ(vorl::READLE32("\xff\xff\xff\xff", 1), -1);
  EXPECT_EQ(vorl::READBE32(std::string("\0\0\1\0", 4)), 256);
  EXPECT_EQ(vorl::READBE32("\xff\xff\xff\xfe"), -2);
  EXPECT_EQ(vorl::READBE32(std::string("\x80\0\0\0", 4)), INT32_MIN);
  EXPECT_EQ(vorl::READBE32(std::string("\0\0\1\0zz", 6)), 256);
}

// A FLAC file with a title, which only the FLAC reader understands, shows which
// names reach it; other content checks the ID3v1 and MIDI routes.
TEST(AudioInfo, ChoosesTheReaderByTheLastExtension) {
  const std::string flac = Bytes()
                               .str("fLaC")
                               .raw({0x84}).be24(4 + 4 + 4 + 7)
                               .le32(0).le32(1).le32(7).str("TITLE=F")
                               .s;
  const std::string id3 = Bytes().zeros(10).str("TAG").field("M", 30).field("", 95).s;
  const std::string midi = Bytes().str("MThd").raw({0xff, 0x03, 0x01}).str("K").s;
  struct Case {
    std::string name;
    std::string content;
    std::string title;
  } cases[] = {
      {"TRACK.FLAC", flac, "F"},
      {"a.b.flac", flac, "F"},
      {"track.Mp3", id3, "M"},
      {"song.mid", midi, "K"},
      {"song.midi", midi, "K"},
      {"song.RMI", midi, "K"},
      {"song.kar", midi, "K"},
      {"track.", flac, "keep"},
      {"track.flac ", flac, "keep"},
      {"track.flac.bak", flac, "keep"},
      {"trackflac", flac, "keep"},
      {"track.wav", flac, "keep"},  // the extension alone picks: the WAV reader finds no RIFF
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string p = dir.write(c.name, c.content);
    std::string artist = "keep", title = "keep";
    vorl::AUDIOINFO(p, artist, title);
    EXPECT_EQ(title, c.title) << c.name;
  }
}

TEST(AudioInfo, DotInAFolderNameIsNoExtension) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("Live.2019"));
  std::string p = dir.write("Live.2019/Intro", Bytes().str("fLaC").s);
  std::string artist = "a", title = "t";
  vorl::AUDIOINFO(p, artist, title);
  EXPECT_EQ(Found({artist, title}), Found({"a", "t"}));
}

const tagtest::ReaderFn kAllReaders[] = {
    vorl::FLACINFO, vorl::OGGINFO, vorl::WAVINFO, vorl::AIFFINFO, vorl::MP3INFO, vorl::MP4INFO,
    vorl::MODINFO,  vorl::XMINFO,  vorl::S3MINFO, vorl::ITINFO,   vorl::MIDIINFO,
};

// A missing path, a folder, a socket (exists, cannot be opened even by root) and a
// pipe (would block a reader that waited for it): nothing changes, nothing is made.
TEST(ReaderContract, PathsThatAreNoReadableFileLeaveEverythingAlone) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("album.flac"));
  std::string socket_path = dir.path("sock.mid");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof(addr.sun_path));
  std::copy(socket_path.begin(), socket_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::mkfifo(dir.path("pipe.mp4").c_str(), 0600), 0);

  for (std::string name : {"missing.flac", "album.flac", "sock.mid", "pipe.mp4", ""}) {
    for (tagtest::ReaderFn reader : kAllReaders) {
      std::string artist = "a", title = " t ";
      test_support::returns_within("a tag reader on " + (name.empty() ? std::string("an empty path") : name),
                                   [&] { reader(name.empty() ? name : dir.path(name), artist, title); });
      EXPECT_EQ(Found({artist, title}), Found({"a", " t "})) << name;
    }
  }
  ::close(s);
  EXPECT_FALSE(std::filesystem::exists(dir.path("missing.flac")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path("album.flac")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("album.flac")));
}

// Root opens files whatever their mode, so as root the readers run in a child that
// has dropped to an unprivileged user; it answers how many readers changed a text.
TEST(ReaderContract, UnreadableFileCountsAsOneWithoutTags) {
  TempDir dir;
  std::string p = dir.write("locked.mp3", Bytes().str("TAG").field("T", 30).field("A", 95).s);
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  // The file can be found, only not opened.
  ASSERT_EQ(::chmod(std::filesystem::path(p).parent_path().c_str(), 0755), 0);
  auto changed_texts = [&p] {
    int changed = 0;
    for (tagtest::ReaderFn reader : kAllReaders) {
      std::string artist = "a", title = "t";
      reader(p, artist, title);
      if (artist != "a" || title != "t") ++changed;
    }
    return changed;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(changed_texts(), 0);
    return;
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(100);
    // Make sure the drop took: an unprivileged user cannot open the file.
    if (::access(p.c_str(), R_OK) == 0) _exit(101);
    _exit(changed_texts());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop to an unprivileged user";
  ASSERT_NE(WEXITSTATUS(status), 101) << "the unprivileged user can still read the file";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "readers that changed a text";
}

// Reading tags leaves the file's bytes, size, mode and modification time as they were.
TEST(ReaderContract, FilesAreOnlyRead) {
  TempDir dir;
  const std::string content = Bytes().str("TAG").field(" Song ", 30).field("Band", 95).s;
  std::string p = dir.write("t.mp3", content);
  ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  for (tagtest::ReaderFn reader : kAllReaders) {
    std::string artist, title;
    reader(p, artist, title);
  }
  struct stat after {};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::ifstream in(p, std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, content);
  std::string artist, title;
  vorl::MP3INFO(p, artist, title);
  EXPECT_EQ(Found({artist, title}), Found({"Band", "Song"}));
}

// A zero byte inside the path would make the system see a shorter path.
TEST(ReaderContract, PathWithAZeroByteNamesNothing) {
  TempDir dir;
  std::string real = dir.write("a.mp3", Bytes().str("TAG").field("T", 30).field("A", 95).s);
  std::string artist = "a", title = "t";
  vorl::AUDIOINFO(real + std::string("\0.flac", 6), artist, title);
  vorl::MP3INFO(real + std::string(1, '\0'), artist, title);
  EXPECT_EQ(Found({artist, title}), Found({"a", "t"}));
}
