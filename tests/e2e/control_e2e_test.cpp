// A player in a pseudo-terminal steered by real second invocations of the binary.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"

namespace {

using e2e::PtyProcess;

// The sandbox's environment and working directory make a bare name such as "a.wav" resolve under
// box.root(), and let invocations started with the same box find each other. It returns without
// waiting, so a caller that needs the player ready has to wait for its output first.
std::unique_ptr<PtyProcess> start_vorl(const e2e::Sandbox& box, std::vector<std::string> args) {
  e2e::Options o;
  o.args = std::move(args);
  o.env = box.environment();
  o.cwd = box.root();
  return PtyProcess::start(VORL_BINARY, o);
}

// Runs a second invocation to its end; answers what it wrote on its terminal.
std::string remote(const e2e::Sandbox& box, std::vector<std::string> args) {
  auto r = start_vorl(box, std::move(args));
  // A wrong exit status is recorded without stopping, so the caller still gets the output to
  // compare.
  EXPECT_EQ(r->wait_exit(10), 0) << r->output();
  return r->output();
}

// Returning before "waiting " appears would let a following remote() win the channel and become
// the player itself. The check is an EXPECT because ASSERT macros need a function that returns
// void.
std::unique_ptr<PtyProcess> start_server(const e2e::Sandbox& box) {
  auto p = start_vorl(box, {"--server"});
  EXPECT_TRUE(p->read_until("waiting ", 10)) << p->output();
  return p;
}

// The colour change and " -" after the title close the match: title_line("a") is not found in a
// line showing "ab".
std::string title_line(const std::string& title) {
  return "\x1b[0;37mplaying \x1b[0;33m" + title + "\x1b[0;37m -";
}

void expect_quits(PtyProcess& player, const e2e::Sandbox& box) {
  EXPECT_EQ(remote(box, {"--quit"}), "");
  ASSERT_EQ(player.wait_exit(10), 0) << player.output();
  const std::string& out = player.output();
  const std::string tail = e2e::kShutdownBytes;
  // Without this check a shorter output would make the unsigned subtraction below wrap, and substr
  // would throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(ControlEndToEnd, SecondInvocationsOnlyPrintOrSend) {
  e2e::Sandbox box;
  auto player = start_server(box);
  // A remote control touches neither cursor, colours nor echo: its line is all it writes.
  EXPECT_EQ(remote(box, {}), "vorl is already running. Give me something to do, e.g. vorl <file>, --next, --pause, --quit\r\n");
  EXPECT_EQ(remote(box, {"--server"}), "vorl server is already running.\r\n");
  // remote() also expects exit status 0, so a rejected option prints its message and still ends
  // with success.
  EXPECT_EQ(remote(box, {"-v", "abc"}), "error: --volume needs a number (0-100)\r\n");
  EXPECT_EQ(remote(box, {"--width"}), "error: --width needs a number (0 = full width)\r\n");
  EXPECT_EQ(remote(box, {"--soundbank"}), "error: --soundbank needs a file (or 'default')\r\n");
  EXPECT_EQ(remote(box, {"--add"}), "");
  EXPECT_EQ(remote(box, {"--next"}), "");
  EXPECT_EQ(remote(box, {"--playlist"}), "=== Current Playlist ===\r\n   (empty)\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(box.temp_dir())) << "the listing is deleted after printing";
  expect_quits(*player, box);
}

TEST(ControlEndToEnd, AddedPathsShowInTheListingAsAbsolutePaths) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("x.wav"), 0.3));
  ASSERT_TRUE(e2e::write_wav(box.path("y.wav"), 0.3));
  auto player = start_server(box);
  EXPECT_EQ(remote(box, {"--add", "x.wav", "y.wav"}), "");
  std::string listing = remote(box, {"--playlist"});
  EXPECT_EQ(listing.rfind("=== Current Playlist ===\r\n", 0), 0u) << listing;
  // Listing lines begin with "-> " or three spaces, so the single leading space matches a marked
  // and an unmarked entry alike, while the line end keeps a longer path from matching.
  EXPECT_NE(listing.find(" " + box.path("x.wav") + "\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" " + box.path("y.wav") + "\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(box.path("x.wav")), std::string::npos);
  EXPECT_LT(listing.find(box.path("x.wav")), listing.find(box.path("y.wav")));
  expect_quits(*player, box);
}

TEST(ControlEndToEnd, PlayerIsSteeredByNextPauseAPathAndQuit) {
  e2e::Sandbox box;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) ASSERT_TRUE(e2e::write_wav(box.path(name), 20));
  auto player = start_vorl(box, {"a.wav", "b.wav", "c.wav"});
  ASSERT_TRUE(player->read_until(title_line("a"), 10)) << player->output();

  // The mark is taken before the command is sent, because the player may redraw before remote()
  // returns. Searching from it keeps titles drawn earlier from satisfying the wait.
  size_t mark = player->output().size();
  EXPECT_EQ(remote(box, {"--next"}), "");
  ASSERT_TRUE(player->read_until(title_line("b"), 5, mark)) << player->output().substr(mark);

  mark = player->output().size();
  EXPECT_EQ(remote(box, {"--pause"}), "");
  ASSERT_TRUE(player->read_until("paused  ", 5, mark)) << player->output().substr(mark);
  // Names from the player's own command line are listed as they were typed, whereas paths sent by
  // a remote control are listed as absolute paths, as the next listing shows.
  EXPECT_EQ(remote(box, {"--playlist"}), "=== Current Playlist ===\r\n   a.wav\r\n-> b.wav\r\n   c.wav\r\n")
      << "a paused track keeps its mark";

  mark = player->output().size();
  EXPECT_EQ(remote(box, {"d.wav", "a.wav"}), "");
  ASSERT_TRUE(player->read_until(title_line("d"), 5, mark)) << player->output().substr(mark);
  // Bare paths replace the playlist where --add extends it: b.wav and c.wav are gone, and the
  // first path sent is the one playing.
  EXPECT_EQ(remote(box, {"--playlist"}),
            "=== Current Playlist ===\r\n-> " + box.path("d.wav") + "\r\n   " + box.path("a.wav") + "\r\n");
  expect_quits(*player, box);
}

TEST(ControlEndToEnd, TwoStartedAtTheSameInstantMakeOnePlayerAndLoseNoCommand) {
  // A file manager or a script starts one vorl per file, all at once. Whichever wins the
  // channel, b.wav must end up playing in the one player.
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    e2e::Sandbox box;
    ASSERT_TRUE(e2e::write_wav(box.path("b.wav"), 20));
    // Declared after the box, so both process objects are destroyed before the sandbox they run
    // in.
    std::unique_ptr<PtyProcess> server, file;
    // Even trials start the server first and odd ones the file, which gives ten trials of each
    // order. Neither start waits for the other.
    if (trial % 2 == 0) {
      server = start_vorl(box, {"--server"});
      file = start_vorl(box, {"b.wav"});
    } else {
      file = start_vorl(box, {"b.wav"});
      server = start_vorl(box, {"--server"});
    }
    // read_until answers false at once when the process ends without writing it.
    if (server->read_until(title_line("b"), 20)) {
      EXPECT_EQ(file->wait_exit(20), 0) << "b.wav was the remote control: " << file->output();
      EXPECT_EQ(file->output(), "");
    } else {
      // The failed wait has two possible causes, a timeout or an ended process. A server still
      // running here holds the channel without having played b.wav.
      ASSERT_TRUE(server->exited()) << "the server is the player, but b.wav's command was lost: "
                                    << server->output();
      EXPECT_EQ(server->wait_exit(20), 0);
      EXPECT_EQ(server->output(), "vorl server is already running.\r\n");
      EXPECT_TRUE(file->read_until(title_line("b"), 20)) << file->output();
    }
    // A failed EXPECT does not leave the loop, so this stops at the first failing trial.
    if (HasFailure()) return;
  }
}

TEST(ControlEndToEnd, ARuntimeFolderOpenToOthersIsRefused) {
  e2e::Sandbox box;
  // Mode 0750 adds just read and search rights for the group, and that is already enough for the
  // refusal.
  ASSERT_EQ(chmod(box.runtime_dir().c_str(), 0750), 0);
  auto player = start_vorl(box, {"--server"});
  ASSERT_EQ(player->wait_exit(20), 0) << player->output();
  EXPECT_NE(player->output().find("Error initializing Inter-Process Communication.\r\n"), std::string::npos)
      << player->output();
  const std::string tail = e2e::kShutdownBytes;
  // The min keeps the start from wrapping: with a 10-byte tail and 4 bytes of output it is 4 - 4 =
  // 0, and the comparison fails with a readable message instead of an exception.
  EXPECT_EQ(player->output().substr(player->output().size() - std::min(tail.size(), player->output().size())), tail);
}

TEST(ControlEndToEnd, AnotherUserCannotSteerThePlayer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a second user's process";
  e2e::Sandbox box;
  auto player = start_server(box);
  e2e::Options o;
  // setpriv switches user and group and drops the supplementary groups before it runs the binary.
  // The stranger gets the box's environment, so it aims at the same channel as the player.
  o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", VORL_BINARY, "--quit"};
  o.env = box.environment();
  o.cwd = "/";
  auto stranger = PtyProcess::start("/usr/bin/setpriv", o);
  EXPECT_EQ(stranger->wait_exit(10), 0) << stranger->output();
  EXPECT_NE(stranger->output().find("Error initializing Inter-Process Communication."), std::string::npos)
      << stranger->output();
  // Gives a quit that did get through time to end the player; checked at once, the player could
  // still be running by chance.
  usleep(300000);
  EXPECT_FALSE(player->exited()) << "the player did not take the stranger's quit";
  EXPECT_EQ(remote(box, {"--playlist"}), "=== Current Playlist ===\r\n   (empty)\r\n");
  expect_quits(*player, box);
}

TEST(ControlEndToEnd, APlayerThatWasKilledLeavesTheChannelToTheNextOne) {
  e2e::Sandbox box;
  auto first = start_server(box);
  // SIGKILL cannot be caught, so the first player gets no chance to clean up, and the second
  // starts in the same box with whatever was left behind. wait_exit answers -1 for this death by
  // signal.
  first->send_signal(SIGKILL);
  EXPECT_EQ(first->wait_exit(10), -1);
  auto second = start_server(box);
  EXPECT_EQ(remote(box, {"--playlist"}), "=== Current Playlist ===\r\n   (empty)\r\n");
  expect_quits(*second, box);
}

}  // namespace

namespace {

// What the dynamic loader wrote about the libraries it loaded, for every process that
// ran with LD_DEBUG_OUTPUT=`base` (one file per process, "base.<pid>").
std::string loader_log(const std::string& base) {
  std::string all;
  const std::filesystem::path dir = std::filesystem::path(base).parent_path();
  // The dot ends the base name: for "ld/player" the prefix is "player.", which takes "player.123"
  // and passes over "remote.124". Files are joined in directory order, which is unspecified, so
  // callers can search the text but not rely on its sequence.
  const std::string prefix = std::filesystem::path(base).filename().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::ifstream in(entry.path());
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// The sound layer is a module the player loads on its first sound operation; a remote
// control, which only sends, never maps it (nor the audio libraries behind it).
TEST(ControlEndToEnd, ARemoteControlNeverLoadsTheSoundModule) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("a.wav"), 20, 8000, 1));
  // The folder has to exist before the first traced start, since the loader does not create it and
  // directory_iterator throws on a missing one.
  std::filesystem::create_directories(box.path("ld"));
  // Works on a copy of the environment. LD_DEBUG_OUTPUT sends the loader's report to a file, which
  // keeps it off the terminal output, and the separate names keep the player's log apart from
  // those of the remote controls.
  auto traced = [&](const std::string& name) {
    std::map<std::string, std::string> env = box.environment();
    env["LD_DEBUG"] = "libs";
    env["LD_DEBUG_OUTPUT"] = box.path("ld/" + name);
    return env;
  };
  e2e::Options o;
  o.env = traced("player");
  o.cwd = box.root();
  o.args = {"a.wav"};
  auto p = PtyProcess::start(VORL_BINARY, o);
  // The player must hold the channel before the loop starts, or the first command could become a
  // player itself.
  ASSERT_TRUE(p->read_until(title_line("a"), 10)) << p->output();

  // "--quit" has to stay last, as the commands before it need a running player and the wait after
  // the loop relies on it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--pause"}, {"--volume", "50"}, {"--playlist"}, {"--quit"}}) {
    e2e::Options r = o;
    r.env = traced("remote");
    r.args = args;
    auto rc = PtyProcess::start(VORL_BINARY, r);
    EXPECT_EQ(rc->wait_exit(10), 0) << rc->output();
  }
  // Waiting for the exit also means the player's log is complete when it is read.
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();

  // The loader's log is there and names what it loads: the player's shows the module.
  const std::string player = loader_log(box.path("ld/player"));
  // Finding the module here shows that loading it leaves this name in a log, which gives its
  // absence from the other logs a meaning.
  EXPECT_NE(player.find("vorl-sound.so"), std::string::npos) << player.substr(0, 2000);
  const std::string remote_controls = loader_log(box.path("ld/remote"));
  // An empty log would pass the absence check below, so this first makes sure that the remote
  // controls were traced.
  EXPECT_NE(remote_controls.find("calling init"), std::string::npos) << remote_controls.substr(0, 2000);
  EXPECT_EQ(remote_controls.find("vorl-sound.so"), std::string::npos) << remote_controls.substr(0, 2000);
}

}  // namespace
