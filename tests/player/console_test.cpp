// The console and signal layer: key decoding, reading keys without waiting, the
// terminal width and the quit flag.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/console.h"

namespace {

// Every code the decoder gives for `bytes`, call by call, until nothing is left.
std::vector<int32_t> decode_all(std::string bytes) {
  std::vector<int32_t> codes;
  // Holds the second half of a two-part code between calls: F1 gives 0 on one call and 59 on the
  // next. A value of -1 means nothing is held.
  int32_t pending = -1;
  // A held second code needs a call of its own even once the bytes have run out, so the loop tests
  // both. The cap of 100 calls turns a decoder that takes nothing from `bytes` into a failed
  // comparison instead of an endless loop.
  for (int guard = 0; guard < 100 && (!bytes.empty() || pending >= 0); ++guard)
    codes.push_back(vorl_decodekey(bytes, pending));
  // Inside the returned list, -1 means a sequence was dropped without giving a key; here, on
  // drained input, it means there was nothing to decode.
  EXPECT_EQ(vorl_decodekey(bytes, pending), -1) << "nothing waiting afterwards";
  return codes;
}

// `codes` holds one entry per decoder call, so a dropped sequence takes a -1 and a function key
// takes two entries.
struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int32_t> codes;
};

// A complete but unknown sequence is dropped whole: F12 gives a single -1. A cut-off one is given
// byte by byte, so ESC [ 1 becomes 27, '[', '1'. ESC followed by another ESC is not an Alt chord:
// the first gives 27 and the second may open a sequence of its own. The "bq" literal stands apart
// from its ESC because b is a hex digit and would otherwise be read into the escape.
TEST(KeyDecoding, TerminalSequencesGiveTheConsoleCodes) {
  const KeyCase cases[] = {
      {"nothing", "", {}},
      {"Up", "\x1b[A", {1001}},
      {"Down", "\x1b[B", {1002}},
      {"Right", "\x1b[C", {1003}},
      {"Left", "\x1b[D", {1004}},
      {"Up (application mode)", "\x1bOA", {1001}},
      {"Down (application mode)", "\x1bOB", {1002}},
      {"Right (application mode)", "\x1bOC", {1003}},
      {"Left (application mode)", "\x1bOD", {1004}},
      {"Home", "\x1b[H", {71}},
      {"Home (application mode)", "\x1bOH", {71}},
      {"Home (vt)", "\x1b[1~", {71}},
      {"Home (rxvt)", "\x1b[7~", {71}},
      {"End", "\x1b[F", {79}},
      {"End (application mode)", "\x1bOF", {79}},
      {"End (vt)", "\x1b[4~", {79}},
      {"End (rxvt)", "\x1b[8~", {79}},
      {"Page Up", "\x1b[5~", {73}},
      {"Page Down", "\x1b[6~", {81}},
      {"Insert", "\x1b[2~", {82}},
      {"Delete", "\x1b[3~", {83}},
      {"F1", "\x1bOP", {0, 59}},
      {"F2", "\x1bOQ", {0, 60}},
      {"F3", "\x1bOR", {0, 61}},
      {"F4", "\x1bOS", {0, 62}},
      {"F1 (vt)", "\x1b[11~", {0, 59}},
      {"F4 (vt)", "\x1b[14~", {0, 62}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F6", "\x1b[17~", {0, 64}},
      {"F7", "\x1b[18~", {0, 65}},
      {"F8", "\x1b[19~", {0, 66}},
      {"F9", "\x1b[20~", {0, 67}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F1 (Linux console)", "\x1b[[A", {0, 59}},
      {"F5 (Linux console)", "\x1b[[E", {0, 63}},
      {"lone Esc", "\x1b", {27}},
      {"q", "q", {113}},
      {"Q shares Page Down's code", "Q", {81}},
      {"space", " ", {32}},
      {"Enter", "\r", {13}},
      {"a byte above 127", "\xe4", {228}},
      {"two Esc", "\x1b\x1b", {27, 27}},
      // Alt chords arrive as ESC and the key's byte in one write: no key, not a quit.
      {"Alt+x", "\x1bx", {-1}},
      {"Alt+q", "\x1bq", {-1}},
      {"Alt+Enter", "\x1b\r", {-1}},
      {"Alt chord leaves what follows", "\x1b" "bq", {-1, 'q'}},
      {"Esc before an arrow", "\x1b\x1b[A", {27, 1001}},
      {"keys in a row", "\x1b[Aq\x1b[D ", {1001, 113, 1004, 32}},
      {"function key's code comes before the next key", "\x1bOPq", {0, 59, 113}},
      {"cut-off sequence", "\x1b[", {27, '['}},
      {"cut-off sequence with a parameter", "\x1b[1", {27, '[', '1'}},
      {"cut-off application sequence", "\x1bO", {27, 'O'}},
      {"other key with a modifier", "\x1b[1;5C", {-1}},
      {"F12", "\x1b[24~", {-1}},
      {"other application key", "\x1bOM", {-1}},
      {"dropped sequence leaves what follows", "\x1b[24~z", {-1, 'z'}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(decode_all(c.bytes), c.codes) << c.name;
}

// Incomplete means that the buffer begins with ESC and more bytes could still extend it. "q"
// followed by ESC is not, as its first key can already be given. A lone ESC counts as incomplete
// although it also decodes to 27, so a reader has to wait a little before choosing.
TEST(KeyDecoding, IncompleteSequences) {
  EXPECT_TRUE(vorl_keyincomplete("\x1b"));
  EXPECT_TRUE(vorl_keyincomplete("\x1b["));
  EXPECT_TRUE(vorl_keyincomplete("\x1b[1;"));
  EXPECT_TRUE(vorl_keyincomplete("\x1bO"));
  EXPECT_TRUE(vorl_keyincomplete("\x1b[["));
  EXPECT_FALSE(vorl_keyincomplete(""));
  EXPECT_FALSE(vorl_keyincomplete("q\x1b"));
  EXPECT_FALSE(vorl_keyincomplete("\x1b[A"));
  EXPECT_FALSE(vorl_keyincomplete("\x1bOP"));
  EXPECT_FALSE(vorl_keyincomplete("\x1bq"));
}

// Puts a pipe on standard input for the length of a test.
class PipeStdin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    saved_ = dup(STDIN_FILENO);
    dup2(fds_[0], STDIN_FILENO);
    // Standard input now holds the read end. `fds_[0]` keeps its old number and must not be used
    // after this.
    close(fds_[0]);
  }
  // The write end is closed first so that the draining loop meets the end of input, and standard
  // input is restored last because terminkey() would otherwise take keys from the real one.
  void TearDown() override {
    if (fds_[1] >= 0) close(fds_[1]);
    // Leaves nothing behind for the next test.
    while (terminkey() != -1) {
    }
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  // A failed assertion here leaves this helper but not the test that called it.
  void type(const std::string& s) { ASSERT_EQ(write(fds_[1], s.data(), s.size()), ssize_t(s.size())); }
  // The -1 keeps TearDown from closing the same number again, which might belong to another
  // descriptor by then.
  void close_input() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(PipeStdin, ReadsWaitingKeysOneByOneWithoutWaiting) {
  // The pipe is open but empty, so a blocking read would hang here.
  EXPECT_EQ(terminkey(), -1);
  // Three keys in one write take four calls, since F10 gives 0 and then 68.
  type("\x1b[A" "q" "\x1b[21~");
  EXPECT_EQ(terminkey(), 1001);
  EXPECT_EQ(terminkey(), 113);
  EXPECT_EQ(terminkey(), 0);
  EXPECT_EQ(terminkey(), 68);
  EXPECT_EQ(terminkey(), -1);
}

TEST_F(PipeStdin, LoneEscAndSequenceSplitAcrossWrites) {
  type("\x1b");
  EXPECT_EQ(terminkey(), 27);
  type("\x1b[");
  // The rest of the sequence comes about 5 ms later, so 1002 is returned only if terminkey() waits
  // longer than that for an incomplete sequence to be finished.
  std::thread rest([this] {
    usleep(5000);
    type("B");
  });
  EXPECT_EQ(terminkey(), 1002);
  // The thread uses the fixture, and destroying a thread that is still joinable ends the process.
  rest.join();
}

TEST_F(PipeStdin, InputAtItsEndGivesNoKey) {
  type("\x1b");
  close_input();
  EXPECT_EQ(terminkey(), 27);
  EXPECT_EQ(terminkey(), -1);
}

TEST(TermWidth, ColumnsOfTheTerminalOrMinusOne) {
  int saved = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  int32_t redirected = termwidth();

  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 120;
  ws.ws_row = 30;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  dup2(slave, STDOUT_FILENO);
  int32_t terminal = termwidth();
  ws.ws_col = 57;
  // Setting the size on the master changes it for the slave too. Reading 57 afterwards shows that
  // the width is asked for anew and not kept from the first call.
  ioctl(master, TIOCSWINSZ, &ws);
  int32_t resized = termwidth();

  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(null);
  close(slave);
  close(master);
  // The checks wait until standard output is restored, because a failure message printed earlier
  // would go to the redirected output.
  EXPECT_EQ(redirected, -1);
  EXPECT_EQ(terminal, 120);
  EXPECT_EQ(resized, 57);
}

TEST(EchoNotATerminal, ChangesNothing) {
  int saved = dup(STDIN_FILENO);
  int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  echooff();
  echoon();
  EXPECT_EQ(terminkey(), -1);
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(null);
}

TEST(QuitFlag, RaisedByInterruptAndTerminateAndNeverCleared) {
  for (int sig : {SIGINT, SIGTERM}) {
    // The body runs in a child process, so the raised flag and the installed handlers do not reach
    // other tests. The exit code carries the result back.
    EXPECT_EXIT(
        {
          vorl_install_signals();
          int before = vorl_signal_quit();
          raise(sig);
          int after = vorl_signal_quit();
          raise(sig);  // a second one changes nothing, and does not end the process
          _exit(before == 0 && after == 1 && vorl_signal_quit() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << sig;
  }
}

}  // namespace
