// What the end-to-end sweeps (and the channel benchmark) share: starting the player
// and remote controls in a sandbox, counting the player's status redraws and its open
// descriptors, and raw clients of the control channel that need not behave like a
// remote control.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"

namespace sweeps {

using e2e::PtyProcess;

inline double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline std::unique_ptr<PtyProcess> start_vorl(const e2e::Sandbox& box, std::vector<std::string> args) {
  e2e::Options o;
  o.args = std::move(args);
  o.env = box.environment();
  o.cwd = box.root();
  return PtyProcess::start(VORL_BINARY, o);
}

// Runs a remote control to its end; answers what it wrote.
inline std::string remote(const e2e::Sandbox& box, std::vector<std::string> args) {
  auto r = start_vorl(box, std::move(args));
  EXPECT_EQ(r->wait_exit(20), 0) << r->output();
  return r->output();
}

inline std::string title_line(const std::string& title) {
  return "\x1b[0;37mplaying \x1b[0;33m" + title + "\x1b[0;37m -";
}

// Every pass of the main loop ends its status frame by going back up one line.
inline size_t count_frames(const std::string& out, size_t from = 0) {
  size_t n = 0;
  for (size_t at = out.find("\x1b[F", from); at != std::string::npos; at = out.find("\x1b[F", at + 3)) ++n;
  return n;
}

struct PassRate {
  size_t frames = 0;
  double per_second = 0;
  double longest_gap = 0;  // seconds without a frame
};

// Reads the player's terminal for at least `min_seconds`, and on while `busy()` answers
// true (at most `max_seconds`), and measures how often it redrew its status meanwhile.
// `seen`, when given, follows the count of frames as they come, for a thread that waits
// on them.
template <typename F>
PassRate measure_passes(PtyProcess& p, double min_seconds, double max_seconds, F busy,
                        std::atomic<size_t>* seen = nullptr) {
  size_t from = p.output().size();
  size_t frames = 0;
  double start = now_seconds();
  double last_frame = start;
  PassRate r;
  for (;;) {
    double elapsed = now_seconds() - start;
    if (elapsed >= max_seconds || (elapsed >= min_seconds && !busy())) break;
    p.read_until(std::string("\x01no such text"), 0.01, p.output().size());
    size_t n = count_frames(p.output(), from);
    double t = now_seconds();
    if (n > frames) {
      frames = n;
      if (seen) *seen = n;
      last_frame = t;
    }
    r.longest_gap = std::max(r.longest_gap, t - last_frame);
  }
  r.frames = frames;
  r.per_second = double(frames) / (now_seconds() - start);
  return r;
}

inline PassRate measure_passes(PtyProcess& p, double seconds) {
  return measure_passes(p, seconds, seconds, [] { return false; });
}

// The loop goes on with its passes: frames keep coming while they are watched (at
// least a second, and as long as the abuse lasts). A loop that blocks on a client draws
// none until that client goes; how fast the passes come is the benchmarks' business.
inline void expect_passes_go_on(const PassRate& r, const char* what) {
  EXPECT_GE(r.frames, 3u) << what;
}

inline int open_descriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

// Whether the process has mapped the sound module (it is loaded on the first sound call).
inline bool maps_sound_module(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("/vorl-sound.so") != std::string::npos;
}

// Whether one of the process's open descriptors names a path that contains `part`.
inline bool has_open_path(pid_t pid, const std::string& part) {
  std::error_code ec;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(it->path(), link_ec);
    if (!link_ec && target.string().find(part) != std::string::npos) return true;
  }
  return false;
}

// Processor time the process has used so far, user and system, in seconds.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold blanks.
  size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A client of the player's socket; `wait` chooses a connect that waits for room in the
// queue instead of giving up at once. -1 when it did not get through.
inline int connect_client(const e2e::Sandbox& box, bool wait) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = box.runtime_dir() + "/vorl_ipc";
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  // A waiting connect or send gives up after a while, so a player that stopped taking
  // clients fails the test instead of hanging it.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Writes all of `bytes` unless the player hangs up first.
inline void send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace sweeps
