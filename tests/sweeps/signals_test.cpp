// Interrupt and terminate signals at random moments of the player's life, and a player
// killed outright: the terminal comes back as the shell had it, the exit status is 0,
// and the control channel is free for the next player.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "tests/sweeps/e2e_helpers.h"

namespace {

using namespace sweeps;

const char* const kCursorHidden = "\x1b[?25l";

void expect_terminal_restored(const PtyProcess& p, const std::string& what) {
  termios t = p.terminal_settings();
  EXPECT_TRUE(t.c_lflag & ECHO) << what;
  EXPECT_TRUE(t.c_lflag & ICANON) << what;
  const std::string& out = p.output();
  size_t hidden = out.rfind(kCursorHidden);
  if (hidden != std::string::npos) {
    EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos) << what << ": the cursor stays hidden";
  }
}

// The orderly end: exit status 0 and the shutdown sequence's bytes, followed at most by
// the line of the last error.
void expect_orderly_end(PtyProcess& p, const std::string& what) {
  int status = p.wait_exit(30);
  EXPECT_EQ(status, 0) << what << "\n" << p.output();
  const std::string& out = p.output();
  size_t tail = out.rfind(e2e::kShutdownBytes);
  ASSERT_NE(tail, std::string::npos) << what << "\n" << out;
  std::string after = out.substr(tail + std::strlen(e2e::kShutdownBytes));
  EXPECT_TRUE(after.empty() || (after.rfind("Error: could not open file ", 0) == 0 &&
                                after.find("\r\n") == after.size() - 2))
      << what << ": " << after;
  expect_terminal_restored(p, what);
}

// The next start is the player: it stands by, answers a remote control and quits.
void expect_next_start_takes_the_channel(const e2e::Sandbox& box, const std::string& what) {
  auto next = start_vorl(box, {"--server"});
  ASSERT_TRUE(next->read_until("waiting ", 20)) << what << "\n" << next->output();
  EXPECT_EQ(remote(box, {"--playlist"}), "=== Current Playlist ===\r\n   (empty)\r\n") << what;
  EXPECT_EQ(remote(box, {"--quit"}), "") << what;
  EXPECT_EQ(next->wait_exit(20), 0) << what;
}

void sleep_seconds(double s) { usleep(useconds_t(s * 1e6)); }

// Reads the terminal (so the player never blocks on a full one) for `seconds`.
void run_for(PtyProcess& p, double seconds) {
  if (seconds > 0) p.read_until(std::string("\x01no such text"), seconds, p.output().size());
}

int pick_signal(std::mt19937& gen) { return gen() % 2 ? SIGINT : SIGTERM; }

// Sends one signal, or now and then a second one right behind it.
void send_signals(PtyProcess& p, std::mt19937& gen) {
  p.send_signal(pick_signal(gen));
  if (gen() % 4 == 0) p.send_signal(pick_signal(gen));
}

void make_folder(const std::string& dir, int files) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < files; ++i) {
    std::ofstream(dir + "/t" + std::to_string(100000 + i) + ".wav");
  }
}

TEST(SignalSweep, DuringStartUp) {
  e2e::Sandbox box;
  std::filesystem::create_directories(box.path("music"));
  ASSERT_TRUE(e2e::write_wav(box.path("music/a.wav"), 30));
  make_folder(box.path("music/more"), 300);
  std::mt19937 gen(11);
  for (int trial = 0; trial < 16; ++trial) {
    std::string what = "trial " + std::to_string(trial);
    auto p = start_vorl(box, {"music"});
    // From before the program's first line to its first passes (about 20 ms in).
    sleep_seconds(double(5000 + gen() % 40000) / 1e6);
    int sig = pick_signal(gen);
    p->send_signal(sig);
    int status = p->wait_exit(30);
    if (status != 0 && WIFSIGNALED(p->wait_status())) {
      // Before the handler is in place the signal ends the process as it ends any
      // program; by then the player has not touched the terminal.
      EXPECT_EQ(WTERMSIG(p->wait_status()), sig) << what;
      EXPECT_EQ(p->output().find(kCursorHidden), std::string::npos) << what << "\n" << p->output();
      expect_terminal_restored(*p, what);
    } else {
      EXPECT_EQ(status, 0) << what << "\n" << p->output();
      expect_terminal_restored(*p, what);
      if (p->output().find(kCursorHidden) != std::string::npos) {
        EXPECT_NE(p->output().rfind(e2e::kShutdownBytes), std::string::npos) << what << "\n" << p->output();
      }
    }
  }
  expect_next_start_takes_the_channel(box, "after the start-up trials");
}

// Reads the terminal until the player is seen walking `folder` (false when it is not
// within `seconds`, or its first entry is opened first).
bool wait_for_walk(PtyProcess& p, const std::string& folder, double seconds) {
  for (double until = now_seconds() + seconds; now_seconds() < until;) {
    if (has_open_path(p.pid(), folder)) return true;
    if (maps_sound_module(p.pid())) return false;
    run_for(p, 0.001);
  }
  return false;
}

// `count` more lists in `dir`, from list number `from` on, each naming 10,000 files of
// its first folder: the walk looks up every line it reads, so lists lengthen it far more
// cheaply than files would.
void add_lists(const std::string& dir, int from, int count) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "d0/t" + std::to_string(100000 + i % 500) + ".wav\n";
  for (int k = from; k < from + count; ++k) std::ofstream(dir + "/l" + std::to_string(k) + ".m3u") << text;
}

// How long the player takes to walk `arg`, named on its command line: from the moment
// it is first seen listing a folder under `walked` to its first entry's opening, which
// loads the sound module.
double walk_seconds(const e2e::Sandbox& box, const std::string& arg, const std::string& walked) {
  auto p = start_vorl(box, {arg});
  double took = 0;
  if (wait_for_walk(*p, walked, 60)) {
    const double begun = now_seconds();
    while (!maps_sound_module(p->pid()) && now_seconds() < begun + 60) run_for(*p, 0.002);
    took = now_seconds() - begun;
  }
  p->send_signal(SIGTERM);
  EXPECT_EQ(p->wait_exit(30), 0) << p->output();
  return took;
}

TEST(SignalSweep, DuringABigFolderWalk) {
  e2e::Sandbox box;
  const std::string walked = box.path("big/");
  // The tree grows until one walk lasts a good part of a second on this machine and
  // in this build, so that a signal sent at a moment drawn within that walk reaches it.
  for (int d = 0; d < 60; ++d) make_folder(box.path("big/d" + std::to_string(d)), 500);
  int lists = 0;
  double walk = walk_seconds(box, "big", walked);
  while (walk < 0.5 && lists < 64) {
    const int more = std::max(lists, 1);
    add_lists(box.path("big"), lists, more);
    lists += more;
    walk = walk_seconds(box, "big", walked);
  }
  ASSERT_GT(walk, 0) << "the walk of the command line was never seen";
  std::mt19937 gen(23);
  // A moment within a walk once it is seen under way, short of its end.
  auto some_moment = [&] { return walk * 0.8 * double(gen() % 1000) / 1000; };
  // The trials in which the signal went out while the walk was still running: it had
  // begun, and no entry had been opened yet (the first one loads the sound module).
  int during_command_line = 0, during_added = 0;
  for (int trial = 0; trial < 10; ++trial) {
    std::string what = "trial " + std::to_string(trial);
    if (trial % 2 == 0) {
      // The walk of the command line, once the handler is in place.
      auto p = start_vorl(box, {"big"});
      ASSERT_TRUE(p->read_until(kCursorHidden, 20)) << what << "\n" << p->output();
      if (wait_for_walk(*p, walked, 20)) {
        run_for(*p, some_moment());
        if (!maps_sound_module(p->pid())) ++during_command_line;
      }
      send_signals(*p, gen);
      expect_orderly_end(*p, what + " (command line)");
    } else {
      // The walk of an added folder, inside one pass of the running player, watched
      // from before the message goes out.
      auto p = start_vorl(box, {"--server"});
      ASSERT_TRUE(p->read_until("waiting ", 20)) << what << "\n" << p->output();
      auto r = start_vorl(box, {"--add", "big"});
      if (wait_for_walk(*p, walked, 20)) {
        run_for(*p, some_moment());
        if (!maps_sound_module(p->pid())) ++during_added;
      }
      send_signals(*p, gen);
      expect_orderly_end(*p, what + " (added folder)");
      EXPECT_EQ(r->wait_exit(20), 0) << what;
    }
  }
  EXPECT_GE(during_command_line, 1) << "no signal reached the walk of the command line (a walk of " << walk << " s)";
  EXPECT_GE(during_added, 1) << "no signal reached the walk of an added folder (a walk of " << walk << " s)";
  expect_next_start_takes_the_channel(box, "after the folder walks");
}

TEST(SignalSweep, DuringTrackChanges) {
  e2e::Sandbox box;
  std::filesystem::create_directories(box.path("short"));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(e2e::write_wav(box.path("short/s" + std::to_string(10 + i) + ".wav"), 0.1));
  std::mt19937 gen(37);
  for (int trial = 0; trial < 10; ++trial) {
    std::string what = "trial " + std::to_string(trial);
    auto p = start_vorl(box, {"short"});
    ASSERT_TRUE(p->read_until("playing ", 20)) << what << "\n" << p->output();
    // Tracks end every three passes or so; the keys for next and previous change them
    // in between.
    double until = now_seconds() + double(gen() % 1500) / 1000;
    while (now_seconds() < until) {
      if (gen() % 3 == 0) p->send_keys(gen() % 2 ? "b" : "z");
      run_for(*p, 0.02);
    }
    send_signals(*p, gen);
    expect_orderly_end(*p, what);
  }
  expect_next_start_takes_the_channel(box, "after the track changes");
}

TEST(SignalSweep, AKilledPlayerLeavesTheChannelToTheNextStart) {
  e2e::Sandbox box;
  std::filesystem::create_directories(box.path("music"));
  ASSERT_TRUE(e2e::write_wav(box.path("music/a.wav"), 30));
  make_folder(box.path("music/more"), 2000);
  std::mt19937 gen(41);
  for (int trial = 0; trial < 8; ++trial) {
    std::string what = "trial " + std::to_string(trial);
    auto p = start_vorl(box, trial % 2 ? std::vector<std::string>{"music"} : std::vector<std::string>{"--server"});
    if (trial % 4 == 3) {
      // Killed in the middle of taking a message.
      ASSERT_TRUE(p->read_until("playing ", 20)) << what << "\n" << p->output();
      auto r = start_vorl(box, {"--add", "music"});
      EXPECT_EQ(r->wait_exit(20), 0);
    }
    run_for(*p, double(gen() % 500) / 1000);
    p->send_signal(SIGKILL);
    EXPECT_EQ(p->wait_exit(20), -1) << what;
    expect_next_start_takes_the_channel(box, what);
  }
}

}  // namespace
