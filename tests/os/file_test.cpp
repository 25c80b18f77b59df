/*
 * Exercises the helpers that split text into lines, read regular files and write to a descriptor,
 * against real files, pipes and sockets. The line tests are a table of bytes and expected pieces
 * and touch no disk. The file tests share a fixture that gives them a folder, and compare reading
 * by path with reading through an open descriptor. The write test works on both ends of one pipe
 * within a single thread.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "os/file.h"
#include "os/text.h"
#include "tests/support/temp_folder.h"

namespace {

using vorl::os::text_lines;

// CR LF and LF CR each count as one end, while the same byte twice is two ends. So "a\n\r\r\nb" is
// read as a, one pair, a second pair, b, which leaves one empty line between them.
TEST(TextLines, EndAtEitherLineEndOrAPairOfThemAndAtByte26) {
  struct Case {
    std::string bytes;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\n\rc\rd\ne", {"a", "b", "c", "d", "e"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\r\r\nb", {"a", "", "b"}},
      {std::string("a\nb\x1a" "c\nd", 8), {"a", "b"}},
      {std::string("\x1a" "a\n", 3), {}},
      {std::string("a\0b\n", 4), {std::string_view("a\0b", 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_lines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
}

// GoogleTest builds a new fixture object for each test, so names such as "file" or "fifo" are not
// shared between tests.
class RegularFile : public testing::Test {
 protected:
  test_support::TempFolder dir_{"osfile"};
};

TEST_F(RegularFile, ReadsTheWholeFileUpToTheLimitAndNoMore) {
  const std::string path = dir_.write("f", std::string(70000, 'x') + "end");
  const auto whole = vorl::os::read_regular(path, 70003);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 70003u);
  EXPECT_EQ(whole->substr(70000), "end");
  // The limit is inclusive: 70003 bytes pass at 70003, but at 70002 there is no value at all
  // rather than a shortened text.
  EXPECT_FALSE(vorl::os::read_regular(path, 70002).has_value());
  // A read that is told how much to take stops there.
  const vorl::os::OwnedFd fd = vorl::os::open_regular(path);
  std::string part = "kept:";
  ASSERT_TRUE(vorl::os::read_all(fd.get(), part, 65537));
  EXPECT_EQ(part.size(), 5u + 65537);
  // Reading resumes at the descriptor's offset and appends: 65537 bytes came before, the remaining
  // 4466 come now, and "kept:" still stands in front.
  ASSERT_TRUE(vorl::os::read_all(fd.get(), part));
  EXPECT_EQ(part.size(), 5u + 70003);
  const auto empty = vorl::os::read_regular(dir_.write("empty", ""), 10);
  // An empty file is a success with an empty string, distinct from the missing value that means
  // failure.
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST_F(RegularFile, AnythingButARegularFileOpensNothingAndNeverWaits) {
  const std::string fifo = dir_.path("fifo");
  // No writer ever opens this pipe, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket = dir_.path("socket");
  ASSERT_TRUE(test_support::make_socket_file(socket));
  const std::string file = dir_.write("file", "x");
  ASSERT_EQ(symlink(file.c_str(), dir_.path("link").c_str()), 0);
  struct Case {
    std::string path;
    bool opens;
  } cases[] = {
      {fifo, false},
      {socket, false},
      {dir_.root(), false},
      {dir_.path("none"), false},
      {"/dev/null", false},
      {file + '\0' + "x", false},  // would name `file`
      {file, true},
      {dir_.path("link"), true},
  };
  for (const auto& c : cases) {
    struct stat st {};
    const vorl::os::OwnedFd fd = vorl::os::open_regular(c.path, &st);
    EXPECT_EQ(static_cast<bool>(fd), c.opens) << c.path;
    EXPECT_EQ(vorl::os::read_regular(c.path, 100).has_value(), c.opens) << c.path;
    if (fd) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // Reads of the file go on as usual once it is known to be one.
      EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
    }
  }
}

TEST(WriteAll, WritesEveryByteOrSaysItCouldNot) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The owners take both ends at once, so an assertion that fails later still closes them.
  vorl::os::OwnedFd reader(ends[0]), writer(ends[1]);
  EXPECT_TRUE(vorl::os::write_all(writer.get(), "line\n"));
  char buf[16] = {};
  EXPECT_EQ(read(reader.get(), buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf), "line\n");
  // This was the only read end, so the next write fails with EPIPE.
  reader.reset();
  // With nobody left to read, the pipe takes nothing (SIGPIPE is kept from ending the
  // test by ignoring it here).
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  EXPECT_FALSE(vorl::os::write_all(writer.get(), "more"));
  // Signal handling belongs to the whole process, so the earlier action is put back for the tests
  // that follow.
  sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
