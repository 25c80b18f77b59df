// Latency of a remote command against a running player:
//  1. the wall time of a whole `vorl --next` process, from its start to its exit;
//  2. the time from that process's send (taken as its exit, a fraction of a millisecond
//     later) until the first frames of the next track reach the audio output (SDL's
//     "disk" driver, whose file this program watches);
//  3. for comparison, the time from the send until the player's display shows the new
//     title (the message step and track change alone, without the sound layer's output).
// The player plays a silent track and a tone in repeat-all, so every "--next" turns
// the output from silence to sound or back.
//
// Usage: bench_remote [path-to-vorl] [runs]   (a release build gives the real figures)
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
          "TEMP=" + box,
          "SDL_AUDIODRIVER=disk",
          "SDL_DISKAUDIOFILE=" + box + "/output.raw"};
}

pid_t spawn(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int terminal) {
  pid_t pid = fork();
  if (pid == 0) {
    if (terminal >= 0) {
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

bool sound_in(const std::string& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
}

struct Figures {
  double median, p90, min, max;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.front(), v.back()};
}

bool report(const char* what, const std::vector<double>& v, double goal) {
  Figures f = figures(v);
  std::printf("%-44s median %7.2f ms  p90 %7.2f  min %7.2f  max %7.2f  (goal: median <= %.0f ms) %s\n", what, f.median,
              f.p90, f.min, f.max, goal, f.median <= goal ? "ok" : "MISSED");
  return f.median <= goal;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : VORL_BINARY;
  int runs = argc > 2 ? std::atoi(argv[2]) : 40;
  const test_support::TempFolder folder("bench");
  if (folder.root().empty()) return 1;
  const std::string box = folder.root();
  mkdir((box + "/run").c_str(), 0700);
  mkdir((box + "/config").c_str(), 0700);
  write_wav(box + "/silence.wav", 60, false);
  write_wav(box + "/tone.wav", 60, true);
  std::vector<std::string> env = environment(box);
  std::string output = box + "/output.raw";

  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return 1;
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
  // Waits until the newest output is silent (or sounding) for a while.
  auto settle = [&](bool sound) {
    auto t0 = Clock::now();
    while (ms_since(t0) < 5000) {
      off_t size = size_of(output);
      if (size > 48000 * 8 / 5) {
        std::string tail = read_from(output, size - 48000 * 8 / 10);  // last 0.1 s
        if (sound_in(tail) == sound) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };

  int status = 0;
  if (!settle(false)) {
    std::fprintf(stderr, "the player did not start playing into %s\n", output.c_str());
    kill(player, SIGKILL);
    waitpid(player, &status, 0);
    done = true;
    close(slave);
    close(master);
    drain.join();
    return 1;
  }

  std::vector<double> process_ms, frames_ms, title_ms;
  for (int k = 0; k < runs; ++k) {
    off_t from = size_of(output);
    armed = true;
    auto t0 = Clock::now();
    pid_t pid = spawn(binary, {"--next"}, env, -1);
    waitpid(pid, nullptr, 0);
    auto sent = Clock::now();
    process_ms.push_back(ms_since(t0));
    // The first sounding byte written after the send marks the new track's first frames.
    bool heard = false;
    while (ms_since(sent) < 2000 && !heard) {
      if (sound_in(read_from(output, from))) {
        frames_ms.push_back(ms_since(sent));
        heard = true;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(250));
      }
    }
    if (!heard) std::fprintf(stderr, "run %d: the tone never reached the output\n", k);
    for (int wait = 0; wait < 200 && armed; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!armed) title_ms.push_back(std::chrono::duration<double, std::milli>(
                                       Clock::time_point(Clock::duration(title_ns.load())) - sent)
                                       .count());
    armed = false;
    remote("--next");  // back to silence for the next run
    settle(false);
  }

  remote("--quit");
  waitpid(player, &status, 0);
  done = true;
  close(slave);
  close(master);
  drain.join();

  std::printf("%d runs of `vorl --next` against a running player (%s)\n", runs, binary.c_str());
  bool met = report("wall time of a `vorl --next` process", process_ms, 5);
  if (frames_ms.empty())
    met = false;
  else
    met = report("send to the next track's first output frames", frames_ms, 40) && met;
  if (!title_ms.empty()) {
    Figures f = figures(title_ms);
    std::printf("%-44s median %7.2f ms  p90 %7.2f  min %7.2f  max %7.2f\n", "send to the new title on the display",
                f.median, f.p90, f.min, f.max);
  }
  return met ? 0 : 1;
}
