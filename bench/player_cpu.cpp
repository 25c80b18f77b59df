// Whole-process CPU of the player while a track is paused and while it stands idle in
// server mode (and, for comparison, while it plays), measured over all of its threads.
//
//   player_cpu [seconds per scenario] [path of vorl]
//
// Prints one line per scenario and ends with status 1 when paused or idle use more
// than the goal.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/e2e/pty.h"

namespace {

constexpr double kGoalPercent = 0.2;

struct Thread {
  std::string name;
  long long ns = 0;
};

// CPU time of every thread of `pid`, in nanoseconds (the scheduler's own count), by
// thread id.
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
  double percent = 0;      // the whole process
  std::string breakdown;   // per thread: "main 0.100 %, SDLAudioP2 0.050 %"
};

// Percent of one core used by `pid` over `seconds`; threads that come and go meanwhile
// are left out.
Measurement measure(pid_t pid, double seconds) {
  auto before = threads(pid);
  double t0 = now_s();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  auto after = threads(pid);
  double elapsed = now_s() - t0;
  Measurement m;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    if (it == before.end()) continue;
    double percent = double(t.ns - it->second.ns) / 1e9 / elapsed * 100;
    m.percent += percent;
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.3f %%", m.breakdown.empty() ? "" : ", ",
                  tid == std::to_string(pid) ? "main" : t.name.c_str(), percent);
    m.breakdown += part;
  }
  return m;
}

struct Scenario {
  const char* name;
  std::vector<std::string> args;
  std::string ready;   // shown once the scenario's state is reached
  std::string keys;    // typed first
  bool has_goal;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  std::string binary = argc > 2 ? argv[2] : VORL_BINARY;
  e2e::Sandbox box;
  if (!e2e::write_wav(box.path("long.wav"), 600, 44100, 2)) {
    std::fprintf(stderr, "cannot write the test track\n");
    return 2;
  }
  const Scenario scenarios[] = {
      {"paused", {"long.wav"}, "paused  ", " ", true},
      {"idle (server mode, empty playlist)", {"--server"}, "standing by", "", true},
      {"playing (for comparison)", {"long.wav"}, "playing ", "", false},
  };
  bool within = true;
  for (const Scenario& s : scenarios) {
    e2e::Options o;
    o.args = s.args;
    o.env = box.environment();
    o.cwd = box.root();
    auto p = e2e::PtyProcess::start(binary, o);
    if (!p->read_until("\x1b[0;37m", 10)) {
      std::printf("%s: the player did not start\n%s\n", s.name, p->output().c_str());
      return 2;
    }
    size_t from = p->output().size();
    if (!s.keys.empty()) p->send_keys(s.keys);
    if (!p->read_until(s.ready, 10, from)) {
      std::printf("%s: not reached\n", s.name);
      return 2;
    }
    // Let start-up and the state change settle, keeping the terminal drained.
    double settle_until = now_s() + 1;
    while (now_s() < settle_until) p->read_until("\x01", 0.1, p->output().size());
    // Drain the display on another thread while measuring, as a terminal would.
    std::atomic<bool> done{false};
    std::thread drain([&] {
      while (!done) p->read_until("\x01", 0.1, p->output().size());
    });
    Measurement m = measure(p->pid(), seconds);
    double percent = m.percent;
    done = true;
    drain.join();
    p->send_signal(SIGTERM);
    p->wait_exit(10);
    std::printf("%-36s %6.3f %% of one core over %.0f s%s\n", s.name, percent, seconds,
                s.has_goal ? (percent <= kGoalPercent ? "  (goal 0.2 %: met)" : "  (goal 0.2 %: MISSED)") : "");
    std::printf("    by thread: %s\n", m.breakdown.c_str());
    if (s.has_goal && percent > kGoalPercent) within = false;
  }
  return within ? 0 : 1;
}
