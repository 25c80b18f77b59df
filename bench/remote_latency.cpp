// Latency of what a user hears change, against a running player:
//  1. the wall time of a whole `vorl --next` process, from its start to its exit, which
//     comes once the player has taken its message (at the player's next pass);
//  2. the time from that process's start until the first frames of the next track reach
//     the output;
//  3. for comparison, the time from its start until the player's display shows the new
//     title (the message step and track change alone, without the sound layer's output);
//  4. the time from a pause key typed on the player's terminal until the output falls
//     silent, and from the next one until it sounds again;
//  5. the time from a volume key until the output's level changes;
//  6. gaps in a tone played while every core runs a busy loop (the output's underruns).
// The output is watched twice: SDL's silent output (its "disk" driver, paced like the
// "dummy" one, whose file this program reads), then, when pulseaudio and parec are
// installed, a PulseAudio server of the benchmark's own with a null sink, whose monitor
// parec records with a 5 ms latency (the sink's own pacing is in the figures, as a
// sound card's would be). The player plays a silent track and a tone in repeat-all, so
// every "--next" turns the output from silence to sound or back.
//
// Usage: bench_remote [path-to-vorl] [runs] [seconds under load] [NAME=VALUE...]
//        (a release build gives the real figures; NAME=VALUE goes into the player's
//        environment, to try settings)
// Exits non-zero when a goal is missed.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/audio_files.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// 16-bit stereo PCM at 48 kHz, the output's own rate, so no resampling blurs silence.
void write_wav(const std::string& path, double seconds, bool tone) {
  test_support::Wav wav;
  wav.seconds = seconds;
  wav.rate = 48000;
  wav.channels = 2;
  wav.silent = !tone;
  wav.no_zero_samples = true;  // never a zero frame inside the tone
  test_support::write_wav(path, wav);
}

std::vector<std::string> environment(const std::string& box) {
  return {"PATH=/usr/bin:/bin",
          "TERM=xterm-256color",
          "HOME=" + box,
          "XDG_RUNTIME_DIR=" + box + "/run",
          "XDG_CONFIG_HOME=" + box + "/config",
          "TEMP=" + box};
}

pid_t spawn(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int terminal, const std::string& out = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (!out.empty()) {
      int null = open("/dev/null", O_RDWR);
      int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0);
      dup2(file, 1);
      dup2(null, 2);
    } else if (terminal >= 0) {
      setsid();
      ioctl(terminal, TIOCSCTTY, 0);
      dup2(terminal, 0);
      dup2(terminal, 1);
      dup2(terminal, 2);
    } else {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv{const_cast<char*>(binary.c_str())}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The output file's bytes from `from` on.
std::string read_from(const std::string& path, off_t from) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  char buf[65536];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, from + off_t(bytes.size()))) > 0) bytes.append(buf, size_t(n));
  close(fd);
  return bytes;
}

off_t size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

struct Figures {
  double median, p90, min, max;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.front(), v.back()};
}

bool report(const char* what, const std::vector<double>& v, double goal) {
  if (v.empty()) {
    std::printf("%-44s no figures  MISSED\n", what);
    return false;
  }
  Figures f = figures(v);
  std::printf("%-44s median %7.2f ms  p90 %7.2f  min %7.2f  max %7.2f  (goal: median <= %.0f ms) %s\n", what, f.median,
              f.p90, f.min, f.max, goal, f.median <= goal ? "ok" : "MISSED");
  return f.median <= goal;
}

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// An output file of one kind: float or 16-bit stereo frames.
struct Tap {
  std::string path;
  bool floats;
  size_t frame_bytes() const { return floats ? 8 : 4; }
  off_t size() const { return size_of(path) / off_t(frame_bytes()) * off_t(frame_bytes()); }
  // The left channel's samples from byte `from` on, as -1..1.
  std::vector<float> samples(off_t from) const {
    std::string bytes = read_from(path, from);
    std::vector<float> out(bytes.size() / frame_bytes());
    for (size_t i = 0; i < out.size(); ++i) {
      if (floats) {
        std::memcpy(&out[i], bytes.data() + i * 8, 4);
      } else {
        int16_t v;
        std::memcpy(&v, bytes.data() + i * 4, 2);
        out[i] = float(v) / 32768.0f;
      }
    }
    return out;
  }
};

constexpr size_t kWindow = 240;  // 5 ms at 48 kHz: two periods of the 440 Hz tone

float peak(const std::vector<float>& s, size_t at, size_t n) {
  float p = 0;
  for (size_t i = at; i < at + n && i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
  return p;
}

// Milliseconds from `sent` until the output from byte `from` on holds a window that
// `found` accepts; -1 when none came within two seconds.
template <typename Found>
double until(const Tap& tap, off_t from, Clock::time_point sent, Found found) {
  while (ms_since(sent) < 2000) {
    std::vector<float> s = tap.samples(from);
    for (size_t at = 0; at + kWindow <= s.size(); at += kWindow / 4)
      if (found(s, at)) return ms_since(sent);
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return -1;
}

// Runs of at least 8 silent frames inside `s` (a tone that never passes through zero).
int gaps(const std::vector<float>& s) {
  int count = 0;
  size_t run = 0;
  for (float v : s) {
    if (v == 0) {
      if (++run == 8) ++count;
    } else {
      run = 0;
    }
  }
  return count;
}

// A PulseAudio server of the benchmark's own with one silent sink at the tracks' rate
// (so that nothing is converted on the way to the monitor), paced like a sound card.
struct SoundServer {
  explicit SoundServer(const std::string& box) {
    std::string dir = box + "/pulse";
    for (const char* sub : {"", "/home", "/run", "/config"}) mkdir((dir + sub).c_str(), 0700);
    std::string socket = dir + "/run/native";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir + "/home", "XDG_RUNTIME_DIR=" + dir + "/run",
                                    "XDG_CONFIG_HOME=" + dir + "/config"};
    pid = spawn("/usr/bin/pulseaudio",
                {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm", "-L",
                 "module-null-sink rate=48000 channels=2", "-L",
                 "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                env, -1);
    for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (access(socket.c_str(), F_OK) == 0) address = "unix:" + socket;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~SoundServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
  std::string address;
};

struct Kind {
  const char* name;
  double goal_ms;  // each change heard within this
};

// One player on one kind of output: every figure above. False when a goal is missed.
bool measure(const std::string& binary, const std::string& box, const Kind& kind, const Tap& tap,
             const std::vector<std::string>& env, int runs, double load_seconds) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return false;
  pid_t player = spawn(binary, {"-r", box + "/silence.wav", box + "/tone.wav"}, env, slave);
  std::atomic<bool> done{false};
  // When the display first shows the tone's title after `armed` was raised.
  std::atomic<bool> armed{false};
  std::atomic<int64_t> title_ns{0};
  std::thread drain([&] {  // the display must never fill the terminal and stall the player
    char buf[4096];
    ssize_t n;
    while (!done && (n = read(master, buf, sizeof buf)) > 0) {
      if (armed && std::string(buf, size_t(n)).find("mtone") != std::string::npos) {
        title_ns = Clock::now().time_since_epoch().count();
        armed = false;
      }
    }
  });
  auto remote = [&](const char* word) {
    pid_t pid = spawn(binary, {word}, env, -1);
    waitpid(pid, nullptr, 0);
  };
  auto type = [&](const char* keys) {
    ssize_t n = write(master, keys, std::strlen(keys));
    (void)n;
  };
  // Waits until the newest output is silent (or sounding) for a while.
  auto settle = [&](bool sound) {
    auto t0 = Clock::now();
    while (ms_since(t0) < 5000) {
      off_t end = tap.size();
      if (end > off_t(tap.frame_bytes()) * 48000 / 5) {
        std::vector<float> tail = tap.samples(end - off_t(tap.frame_bytes()) * 4800);  // last 0.1 s
        bool sounding = std::any_of(tail.begin(), tail.end(), [](float v) { return v != 0; });
        bool silent = std::all_of(tail.begin(), tail.end(), [](float v) { return v == 0; });
        if (sound ? sounding && gaps(tail) == 0 : silent) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  auto silent_window = [](const std::vector<float>& s, size_t at) { return peak(s, at, kWindow) == 0; };
  auto sounding_window = [](const std::vector<float>& s, size_t at) { return peak(s, at, kWindow) > 0; };

  bool met = true;
  std::vector<double> process_ms, frames_ms, title_ms, pause_ms, resume_ms, volume_ms;
  int gaps_under_load = -1;
  double load_heard = 0;
  if (!settle(false)) {
    std::fprintf(stderr, "%s: the player did not start playing into %s\n", kind.name, tap.path.c_str());
    met = false;
  } else {
    for (int k = 0; k < runs; ++k) {
      off_t from = tap.size();
      armed = true;
      auto t0 = Clock::now();
      pid_t pid = spawn(binary, {"--next"}, env, -1);
      waitpid(pid, nullptr, 0);
      process_ms.push_back(ms_since(t0));
      auto sent = t0;
      // The first sounding window written after the command marks the new track's first frames.
      double heard = until(tap, from, sent, sounding_window);
      if (heard >= 0) frames_ms.push_back(heard);
      else std::fprintf(stderr, "%s, run %d: the tone never reached the output\n", kind.name, k);
      for (int wait = 0; wait < 200 && armed; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!armed) title_ms.push_back(std::chrono::duration<double, std::milli>(
                                         Clock::time_point(Clock::duration(title_ns.load())) - sent)
                                         .count());
      armed = false;
      if (!settle(true)) continue;
      // The pause key, on the tone: silence; again: the tone.
      from = tap.size();
      sent = Clock::now();
      type(" ");
      double paused = until(tap, from, sent, silent_window);
      if (paused >= 0) pause_ms.push_back(paused);
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + 40 * (k % 10)));  // open or closed output
      from = tap.size();
      sent = Clock::now();
      type(" ");
      double resumed = until(tap, from, sent, sounding_window);
      if (resumed >= 0) resume_ms.push_back(resumed);
      // A volume key: the first window whose level differs from the level before.
      if (settle(true)) {
        off_t end = tap.size();
        float level = peak(tap.samples(end - off_t(tap.frame_bytes()) * 4800), 0, 4800);
        from = tap.size();
        sent = Clock::now();
        type(k % 2 ? "[A" : "[B");
        double changed = until(tap, from, sent, [&](const std::vector<float>& s, size_t at) {
          return std::fabs(peak(s, at, kWindow) - level) > level * 0.03f;
        });
        if (changed >= 0) volume_ms.push_back(changed);
      }
      remote("--next");  // back to silence for the next run
      settle(false);
    }
    if (load_seconds > 0) {
      remote("--next");
      if (settle(true)) {
        // Busy loops on every core, at the player's own priority.
        std::vector<pid_t> spinners;
        for (unsigned c = 0; c < std::thread::hardware_concurrency(); ++c) {
          pid_t pid = fork();
          if (pid == 0) {
            for (;;) asm volatile("");
          }
          spinners.push_back(pid);
        }
        off_t from = tap.size();
        std::this_thread::sleep_for(std::chrono::duration<double>(load_seconds));
        off_t to = tap.size();
        for (pid_t pid : spinners) kill(pid, SIGKILL);
        for (pid_t pid : spinners) waitpid(pid, nullptr, 0);
        std::vector<float> s = tap.samples(from);
        s.resize(size_t(to - from) / tap.frame_bytes());
        load_heard = double(s.size()) / 48000;
        gaps_under_load = gaps(s);
      }
    }
  }
  remote("--quit");
  int status = 0;
  for (int i = 0; i < 500 && waitpid(player, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(player, SIGKILL);
  waitpid(player, &status, 0);
  done = true;
  close(slave);
  close(master);
  drain.join();
  if (!met) return false;

  std::printf("%s: %d runs (%s)\n", kind.name, runs, binary.c_str());
  // Its own start, and the wait for the player's next pass: at most one, 33 ms.
  met = report("  wall time of a `vorl --next` process", process_ms, 5 + 33);
  met = report("  command to the next track's first frames", frames_ms, kind.goal_ms) && met;
  if (!title_ms.empty()) {
    Figures f = figures(title_ms);
    std::printf("%-44s median %7.2f ms  p90 %7.2f  min %7.2f  max %7.2f\n", "  command to the new title on the display",
                f.median, f.p90, f.min, f.max);
  }
  met = report("  pause key to silence", pause_ms, kind.goal_ms) && met;
  met = report("  pause key again to sound", resume_ms, kind.goal_ms) && met;
  met = report("  volume key to the new level", volume_ms, kind.goal_ms) && met;
  if (load_seconds > 0) {
    if (gaps_under_load < 0) {
      std::printf("  under load: the tone did not play  MISSED\n");
      met = false;
    } else {
      std::printf("  under load (%u busy loops, %.1f s of the tone): %d gaps  (goal: none) %s\n",
                  std::thread::hardware_concurrency(), load_heard, gaps_under_load,
                  gaps_under_load == 0 ? "ok" : "MISSED");
      if (gaps_under_load != 0) met = false;
    }
  }
  std::fflush(stdout);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : VORL_BINARY;
  int runs = argc > 2 ? std::atoi(argv[2]) : 40;
  double load_seconds = argc > 3 ? std::atof(argv[3]) : 20;
  std::vector<std::string> extra;
  for (int i = 4; i < argc; ++i) extra.push_back(argv[i]);
  const test_support::TempFolder folder("bench");
  if (folder.root().empty()) return 1;
  const std::string box = folder.root();
  mkdir((box + "/run").c_str(), 0700);
  mkdir((box + "/config").c_str(), 0700);
  write_wav(box + "/silence.wav", 60, false);
  write_wav(box + "/tone.wav", 60, true);

  std::vector<std::string> env = environment(box);
  env.insert(env.end(), extra.begin(), extra.end());
  Tap disk{box + "/output.raw", true};
  std::vector<std::string> silent = env;
  silent.insert(silent.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + disk.path});
  bool met = measure(binary, box, {"SDL's silent output", 60}, disk, silent, runs, load_seconds);

  if (!have("pulseaudio") || !have("parec")) {
    std::printf("through a sound server: left out (pulseaudio and parec are needed; bench/run-all installs them)\n");
  } else {
    SoundServer server(box);
    if (server.address.empty()) {
      std::printf("through a sound server: left out (the server did not start)\n");
      met = false;
    } else {
      Tap monitor{box + "/monitor.raw", false};
      std::vector<std::string> pulse = env;
      pulse.insert(pulse.end(), {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER=" + server.address});
      pid_t rec = spawn("/usr/bin/parec",
                        {"--server=" + server.address, "--device=null.monitor", "--raw", "--format=s16le",
                         "--rate=48000", "--channels=2", "--latency-msec=5"},
                        env, -1, monitor.path);
      met = measure(binary, box, {"through a PulseAudio server (null sink's monitor)", 100}, monitor, pulse, runs,
                    load_seconds) && met;
      kill(rec, SIGTERM);
      waitpid(rec, nullptr, 0);
    }
  }
  return met ? 0 : 1;
}
