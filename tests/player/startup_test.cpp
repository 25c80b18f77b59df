// The shutdown sequence and the general error handler.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "player/error.h"
#include "player/startup.h"
#include "sound/sound.h"
#include "tests/player/stdout_capture.h"
#include "tests/support/fake_sound.h"

namespace {

using vorl::Player;

// Erases the title line, steps down and erases the bar line, returns to the start of the line
// above, resets the colours and shows the cursor again.
const std::string kShutdownBytes = "\x1b[K\n\x1b[K\x1b[F\x1b[0m\x1b[?25h";

TEST(Shutdown, ClosesTheTrackErasesBothLinesAndPrintsTheLastError) {
  fake_sound::reset();
  Player p;
  fake_sound::lengths["/m/a.wav"] = 10;
  p.MUSICHANDLE = sound_open("/m/a.wav");
  sound_play(p.MUSICHANDLE);
  p.LASTERR = "Error: could not open file /m/b.wav";
  // Forgets the open and play calls, so that the list compared below holds only what the shutdown
  // does.
  fake_sound::calls.clear();
  StdoutCapture out;
  vorl::SHUTDOWNSTEPS(p);
  EXPECT_EQ(out.text(), kShutdownBytes + "Error: could not open file /m/b.wav\n");
  // Closed, not stopped first.
  EXPECT_EQ(fake_sound::calls, (std::vector<std::string>{"close 1"}));
}

TEST(Shutdown, NothingLoadedAndNoError) {
  fake_sound::reset();
  Player p;
  StdoutCapture out;
  vorl::SHUTDOWNSTEPS(p);
  // Without a last error not even an empty line follows the sequence.
  EXPECT_EQ(out.text(), kShutdownBytes);
  EXPECT_TRUE(fake_sound::calls.empty());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `body` under the error handler in a child process whose standard output goes
// to a file; answers what the child wrote. The child must end with status 0.
template <class Body>
std::string output_of_failure(Body body) {
  // mkstemp writes the final name into this array, so it cannot be a string literal. The file
  // exists from then on, and the child opens it without O_CREAT.
  char name[] = "/tmp/vorl-failure-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  std::string path = name;
  // The handler ends its process, so it has to run in a child, and the file carries the output
  // back. EXPECT_EXIT waits for the child, so the text is complete when it is read below.
  EXPECT_EXIT(
      {
        int out = open(path.c_str(), O_WRONLY | O_TRUNC);
        dup2(out, STDOUT_FILENO);
        fake_sound::reset();
        Player p;
        fake_sound::lengths["/m/a.wav"] = 10;
        p.MUSICHANDLE = sound_open("/m/a.wav");
        p.LASTERR = "Error: could not open file /m/x.wav";
        vorl::RUNGUARDED(p, 42, body);
        _exit(3);  // not reached: the handler ends the process
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = read_file(path);
  unlink(path.c_str());
  return text;
}

TEST(ErrorHandler, RuntimeErrorLineWithItsBlanksThenTheShutdownSequence) {
  struct Case {
    const char* what;
    std::function<void()> body;
    std::string line;
  };
  // vorl::RuntimeError brings its own number and line, 6 and 17; the others get the line handed to
  // RUNGUARDED, 42. bad_alloc and the out_of_range from at() are also std::exceptions, so they
  // must be told apart before the general case that gives 5. A thrown int is no std::exception and
  // gives 51.
  const Case cases[] = {
      {"own failure", [] { throw vorl::RuntimeError(6, 17); }, "vorl: runtime error  6  on line  17 "},
      {"memory", [] { throw std::bad_alloc(); }, "vorl: runtime error  7  on line  42 "},
      {"index", [] { std::string().at(3); }, "vorl: runtime error  9  on line  42 "},
      {"other", [] { throw std::runtime_error("x"); }, "vorl: runtime error  5  on line  42 "},
      {"anything", [] { throw 1; }, "vorl: runtime error  51  on line  42 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_of_failure(c.body),
              "\x1b[0m" + c.line + "\n" + kShutdownBytes + "Error: could not open file /m/x.wav\n")
        << c.what;
  }
}

// Runs without a child process: RUNGUARDED has to return normally here, or the whole test program
// would end with it.
TEST(ErrorHandler, NothingHappensWithoutAFailure) {
  fake_sound::reset();
  Player p;
  bool ran = false;
  vorl::RUNGUARDED(p, 1, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
