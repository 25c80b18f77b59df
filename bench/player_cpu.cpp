// Whole-process CPU of the player while it stands idle in server mode and while a track
// is paused (and, for comparison, while it plays), side by side with a reference loop
// that makes only the calls one pass of a 30-per-second display needs: sleep to an
// absolute deadline, poll for a key, ask the width, write one 200-byte frame to its
// pseudo-terminal. All of them run at once and are measured over the same windows, from
// the scheduler's per-thread counts; the paused player's sound threads are also counted
// in wake-ups (context switches), which should be none.
//
//   bench_player [seconds per window] [windows] [path of vorl]
//   bench_player --reference          (the reference loop itself, run in a terminal)
//
// Prints one line per window and the medians; ends with status 1 when idle or paused
// use more than the goal's ratio to the reference, or the paused player's sound threads
// wake.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/pty.h"

namespace {

constexpr double kGoalRatio = 1.15;  // idle and paused, times the reference loop

// The floor: what any display redrawn 30 times a second pays on this machine.
int reference_loop() {
  char frame[200];
  for (size_t i = 0; i < sizeof frame; ++i) frame[i] = char('a' + i % 26);
  frame[sizeof frame - 2] = '\r';
  frame[sizeof frame - 1] = '\n';
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_nsec += 1000000000L / 30;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 0) > 0) {
      char key[16];
      if (read(0, key, sizeof key) <= 0) return 0;
      if (key[0] == 'q') return 0;
    }
    winsize ws{};
    ioctl(1, TIOCGWINSZ, &ws);
    if (write(1, frame, sizeof frame) < 0) return 1;
  }
}

struct Thread {
  std::string name;
  long long ns = 0;
  long long switches = 0;  // voluntary and involuntary context switches
};

// Every thread of `pid`, by thread id: CPU time in nanoseconds (the scheduler's own
// count) and context switches.
std::map<std::string, Thread> threads(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::map<std::string, Thread> all;
  DIR* d = opendir(dir.c_str());
  if (!d) return all;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string task = dir + "/" + e->d_name;
    Thread t;
    std::ifstream(task + "/comm") >> t.name;
    std::ifstream status(task + "/status");
    std::string key;
    long long n = 0;
    while (status >> key) {
      if ((key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") && status >> n) t.switches += n;
      status.ignore(1 << 16, '\n');
    }
    if (std::ifstream(task + "/schedstat") >> t.ns) all[e->d_name] = t;
  }
  closedir(d);
  return all;
}

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Measurement {
  double percent = 0;           // the whole process
  double other_wakeups = 0;     // per second, all threads but the main one
  std::string breakdown;        // per thread: "main 0.100 % 30/s, SDLAudioP2 0.050 % 47/s"
};

Measurement difference(pid_t pid, const std::map<std::string, Thread>& before,
                       const std::map<std::string, Thread>& after, double elapsed) {
  Measurement m;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    if (it == before.end()) continue;  // threads that came meanwhile are left out
    double percent = double(t.ns - it->second.ns) / 1e9 / elapsed * 100;
    double wakeups = double(t.switches - it->second.switches) / elapsed;
    bool main = tid == std::to_string(pid);
    m.percent += percent;
    if (!main) m.other_wakeups += wakeups;
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.3f %% %.0f/s", m.breakdown.empty() ? "" : ", ",
                  main ? "main" : t.name.c_str(), percent, wakeups);
    m.breakdown += part;
  }
  return m;
}

struct Setup {
  const char* name;
  std::string binary;
  std::vector<std::string> args;
  std::string ready;  // shown once the scenario's state is reached
  std::string keys;   // typed first
  bool has_goal;
};

struct Scenario : Setup {
  Scenario(Setup s) : Setup(std::move(s)) {}
  std::unique_ptr<e2e::Sandbox> box;
  std::unique_ptr<e2e::PtyProcess> p;
  std::thread drain;
  std::map<std::string, Thread> before;
  std::vector<double> percent, ratio, wakeups;
  std::string last_breakdown;
};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--reference") return reference_loop();
  double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  int windows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::string binary = argc > 3 ? argv[3] : VORL_BINARY;
  std::string self = "/proc/self/exe";
  char path[4096];
  ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
  if (n <= 0) return 2;
  self.assign(path, size_t(n));

  Scenario scenarios[] = {
      Setup{"reference loop", self, {"--reference"}, "abc", "", false},
      Setup{"idle (server mode, empty playlist)", binary, {"--server"}, "standing by", "", true},
      Setup{"paused", binary, {"long.wav"}, "paused  ", " ", true},
      Setup{"playing (for comparison)", binary, {"long.wav"}, "playing ", "", false},
  };
  std::atomic<bool> done{false};
  auto fail = [&](const char* name, const char* what, const std::string& output) {
    std::printf("%s: %s\n%s\n", name, what, output.c_str());
    done = true;
    for (Scenario& s : scenarios)
      if (s.drain.joinable()) s.drain.join();
    return 2;
  };
  for (Scenario& s : scenarios) {
    s.box = std::make_unique<e2e::Sandbox>();
    if (!e2e::write_wav(s.box->path("long.wav"), 600, 44100, 2)) {
      std::fprintf(stderr, "cannot write the test track\n");
      return 2;
    }
    e2e::Options o;
    o.args = s.args;
    o.env = s.box->environment();
    o.cwd = s.box->root();
    s.p = e2e::PtyProcess::start(s.binary, o);
    if (s.binary == binary && !s.p->read_until("\x1b[0;37m", 30)) return fail(s.name, "did not start", s.p->output());
    size_t from = s.p->output().size();
    if (!s.keys.empty()) s.p->send_keys(s.keys);
    if (!s.p->read_until(s.ready, 30, from)) return fail(s.name, "not reached", s.p->output().substr(from));
    // Drain the display on a thread of its own, as a terminal would.
    s.drain = std::thread([&s, &done] {
      while (!done) s.p->read_until("\x01", 0.1, s.p->output().size());
    });
  }
  // Let start-up and the state changes settle (a paused player closes its output).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  std::printf("%d windows of %.0f s, all four processes at once; percent of one core, whole process\n", windows,
              seconds);
  std::printf("   %-8s %10s %10s %10s %10s %14s %14s\n", "window", "reference", "idle", "paused", "playing",
              "idle/ref", "paused/ref");
  for (int w = 0; w < windows; ++w) {
    double t0 = now_s();
    for (Scenario& s : scenarios) s.before = threads(s.p->pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double elapsed = now_s() - t0;
    for (Scenario& s : scenarios) {
      Measurement m = difference(s.p->pid(), s.before, threads(s.p->pid()), elapsed);
      s.percent.push_back(m.percent);
      s.wakeups.push_back(m.other_wakeups);
      s.last_breakdown = m.breakdown;
    }
    double ref = scenarios[0].percent.back();
    for (Scenario& s : scenarios) s.ratio.push_back(s.percent.back() / ref);
    std::printf("   %-8d %8.3f %% %8.3f %% %8.3f %% %8.3f %% %14.2f %14.2f\n", w + 1, ref, scenarios[1].percent.back(),
                scenarios[2].percent.back(), scenarios[3].percent.back(), scenarios[1].ratio.back(),
                scenarios[2].ratio.back());
    std::fflush(stdout);
  }
  done = true;
  bool within = true;
  std::printf("\nmedians over the windows (ratio: the median of each window's ratio to the reference)\n");
  for (Scenario& s : scenarios) {
    double ratio = median(s.ratio);
    bool over = s.has_goal && ratio > kGoalRatio;
    std::printf("%-36s %6.3f %% of one core, %5.2fx the reference%s\n", s.name, median(s.percent), ratio,
                s.has_goal ? (over ? "  (goal 1.15x: MISSED)" : "  (goal 1.15x: met)") : "");
    std::printf("    by thread (last window; CPU, wake-ups a second): %s\n", s.last_breakdown.c_str());
    if (over) within = false;
  }
  double paused_wakeups = *std::max_element(scenarios[2].wakeups.begin(), scenarios[2].wakeups.end());
  std::printf("paused: the sound layer's threads woke %.2f times a second at most (goal: none)%s\n", paused_wakeups,
              paused_wakeups > 0 ? "  MISSED" : "");
  if (paused_wakeups > 0) within = false;
  for (Scenario& s : scenarios) {
    if (s.binary == self) s.p->send_keys("q");
    else s.p->send_signal(SIGTERM);
  }
  for (Scenario& s : scenarios) {
    s.drain.join();
    s.p->wait_exit(10);
  }
  return within ? 0 : 1;
}
