// The remote control's argument table: what each command line sends to a running
// player (this test process plays the player's end) and what it prints.
#include <chrono>

#include "player/remote.h"
#include "tests/player/control_fixture.h"

namespace {

using Lines = std::vector<std::string>;

struct Row {
  Lines args;
  Lines sends;
  // Compared with the whole of standard output, so "" means that nothing is printed. The pointer
  // owns nothing: a text built at run time must outlive the table.
  const char* prints;
};

// Holds the player's end of the channel during a test, so REMOTECONTROL finds a player to talk to
// and run() can read the messages back in the same process.
class Remote : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // The channel must be claimed before run(): if it were free, REMOTECONTROL would take it and
    // answer 1 instead of sending.
    ASSERT_EQ(ipc_init(), 1);
    old_cwd = std::filesystem::current_path();
    // Relative arguments are made absolute against the current folder, so from here they come out
    // as abs() builds them.
    std::filesystem::current_path(root);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd);
    ControlTest::TearDown();
  }
  // Runs the remote control on `args`; answers what it printed, and leaves what it sent
  // in `sent`.
  std::string run(const Lines& args) {
    // argv points into these strings, so the vector must not change once the pointers are taken.
    // {"--next"} gives argc 2 and argv "vorl", "--next", null; the closing null is not counted.
    std::vector<std::string> words = {"vorl"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    status = vorl::REMOTECONTROL(static_cast<int>(words.size()), argv.data());
    took = std::chrono::steady_clock::now() - t0;
    errors = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    // Emptying the channel after each run keeps one row's messages out of the next row's list.
    sent.clear();
    for (std::string m; !(m = poll(3)).empty();) sent.push_back(m);
    return out;
  }
  std::string abs(const std::string& name) { return root + "/" + name; }
  // Each row's arguments print its text and send its messages, in order.
  template <size_t N>
  void check(const Row (&rows)[N]) {
    for (const Row& row : rows) {
      std::string line;
      // The quotes keep an empty argument visible in the trace, as ''.
      for (const std::string& a : row.args) line += "'" + a + "' ";
      SCOPED_TRACE("vorl " + line);
      EXPECT_EQ(run(row.args), row.prints);
      EXPECT_EQ(sent, row.sends);
      EXPECT_EQ(status, 0) << "a remote control to the end";
      EXPECT_EQ(errors, "");
    }
  }

  std::filesystem::path old_cwd;
  Lines sent;
  int32_t status = 0;  // REMOTECONTROL's answer
  std::string errors;  // what it wrote on standard error
  std::chrono::steady_clock::duration took{};
};

TEST_F(Remote, SingleMessageRows) {
  const std::string running =
      "vorl is already running. Give me something to do, e.g. vorl <file>, --next, --pause, --quit\n";
  const std::string volume_error = "error: --volume needs a number (0-100)\n";
  const std::string width_error = "error: --width needs a number (0 = full width)\n";
  // An empty first argument counts as no command, even with "--next" behind it, and words after a
  // complete command are ignored. A number goes out as typed: "+5" keeps its sign and " 50 " its
  // blanks.
  const Row rows[] = {
      {{}, {}, running.c_str()},
      {{""}, {}, running.c_str()},
      {{"", "--next"}, {}, running.c_str()},
      {{"--server"}, {}, "vorl server is already running.\n"},
      {{"--server", "a.mp3"}, {}, "vorl server is already running.\n"},
      {{"--next"}, {"NEXT"}, ""},
      {{"--next", "extra", "words"}, {"NEXT"}, ""},
      {{"--prev"}, {"PREV"}, ""},
      {{"--pause"}, {"PAUSE"}, ""},
      {{"--stop"}, {"STOP"}, ""},
      {{"--play"}, {"PLAY"}, ""},
      {{"--quit"}, {"QUIT"}, ""},
      {{"--shuffle"}, {"SHUFFLE"}, ""},
      {{"--repeat"}, {"REPEAT"}, ""},
      {{"--repeat", "1"}, {"REPEAT"}, ""},
      {{"--repeat-1"}, {"REPEAT1"}, ""},
      {{"--repeat-off"}, {"REPEATOFF"}, ""},
      {{"--nyan"}, {"NYAN"}, ""},
      {{"--nyan-off"}, {"NYANOFF"}, ""},
      {{"-v"}, {}, volume_error.c_str()},
      {{"--volume"}, {}, volume_error.c_str()},
      {{"-v", "abc"}, {}, volume_error.c_str()},
      {{"-v", ""}, {}, volume_error.c_str()},
      {{"-v", "50"}, {"VOL:50"}, ""},
      {{"--volume", "50", "60"}, {"VOL:50"}, ""},
      {{"-v", "+5"}, {"VOL:+5"}, ""},
      {{"-v", "-5"}, {"VOL:-5"}, ""},
      {{"-v", "150"}, {"VOL:150"}, ""},
      {{"-v", " 50 "}, {"VOL: 50 "}, ""},
      {{"-w"}, {}, width_error.c_str()},
      {{"--width", "wide"}, {}, width_error.c_str()},
      {{"-w", "0"}, {"WIDTH:0"}, ""},
      {{"--width", "72"}, {"WIDTH:72"}, ""},
      {{"--soundbank"}, {}, "error: --soundbank needs a file (or 'default')\n"},
      {{"--soundbank", "default"}, {"SOUNDBANK:default"}, ""},
      {{"--add"}, {}, ""},
  };
  check(rows);
}

TEST_F(Remote, PathsGoOutAbsolute) {
  // Commands match by exact case, so "Default" and "--NEXT" are taken as file names, and so is the
  // unknown "-s". The first path is sent as PLAY and each further one as ADD; a path that starts
  // with "/" stays as it is.
  const Row rows[] = {
      {{"--soundbank", "Default"}, {"SOUNDBANK:" + abs("Default")}, ""},
      {{"--soundbank", "/banks/x.sf2"}, {"SOUNDBANK:/banks/x.sf2"}, ""},
      {{"song.mp3"}, {"PLAY:" + abs("song.mp3")}, ""},
      {{"/music/x.mp3"}, {"PLAY:/music/x.mp3"}, ""},
      {{"--NEXT"}, {"PLAY:" + abs("--NEXT")}, ""},
      {{"-s", "song.mp3"}, {"PLAY:" + abs("-s"), "ADD:" + abs("song.mp3")}, ""},
      {{"song.mp3", "other.mp3", "third.mp3"},
       {"PLAY:" + abs("song.mp3"), "ADD:" + abs("other.mp3"), "ADD:" + abs("third.mp3")}, ""},
      {{"--add", "a.mp3", "/b.mp3"}, {"ADD:" + abs("a.mp3"), "ADD:/b.mp3"}, ""},
  };
  check(rows);
}

TEST_F(Remote, SeriesAreSpacedATenthOfASecondApart) {
  run({"--add", "a.mp3", "b.mp3"});
  EXPECT_EQ(sent.size(), 2u);
  // Two files with a pause after each make 2 x 100 ms; the plain paths below pause only between
  // the two, 1 x 100 ms. Only lower bounds are checked, so a slow machine does not fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(200)) << "a pause after each, the last one included";
  run({"song.mp3", "other.mp3"});
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_GE(took, std::chrono::milliseconds(100)) << "a pause before each further path";
}

TEST_F(Remote, WithThePlayerGoneTheRemoteControlTakesTheChannel) {
  for (const Lines& args : {Lines{"--next"}, Lines{"song.mp3", "other.mp3"}, Lines{"--add", "a.mp3"},
                            Lines{"--playlist"}}) {
    SCOPED_TRACE(args[0]);
    // Needed on every pass, because the run before it left this process holding the channel.
    ipc_cleanup();
    EXPECT_EQ(run(args), "");
    EXPECT_EQ(status, 1) << "this process is the player now, to run its own command line";
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(ipc_init(), 0) << "the channel is held";
  }
}

TEST_F(Remote, ACommandTooLongForTheChannelIsRefusedWithOneLine) {
  // With the slash this is IPC_MESSAGE_MAX - 5 bytes, so "PLAY:" fills the message exactly. "ADD:"
  // is one byte shorter, which is why the ADD rows below need "pp" to go one byte over.
  const std::string longest = "/" + std::string(IPC_MESSAGE_MAX - 6, 'p');  // "PLAY:" and this fit
  const std::string line = "vorl: the command is too long to send to the player; nothing was sent.\n";
  struct Case {
    Lines args;
    Lines sends;
    const char* errors;
  };
  // In the refused series the long path comes last and yet the short ones are not sent either, so
  // every length has to be checked before the first message goes out.
  const Case cases[] = {
      {{longest}, {"PLAY:" + longest}, ""},
      {{longest + "p"}, {}, line.c_str()},
      {{"--add", "/a.mp3", longest}, {"ADD:/a.mp3", "ADD:" + longest}, ""},
      {{"--add", "/a.mp3", longest + "pp"}, {}, line.c_str()},
      {{"/a.mp3", "/b.mp3", longest + "pp"}, {}, line.c_str()},
      {{"--soundbank", longest}, {}, line.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back().size());
    EXPECT_EQ(run(c.args), "");
    EXPECT_EQ(errors, c.errors) << "one line, and nothing of the command goes out";
    EXPECT_EQ(sent, c.sends);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
