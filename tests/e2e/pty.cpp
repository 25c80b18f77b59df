/*
 * Runs a program on a pseudo-terminal and collects what it writes there, for tests that need a
 * real terminal. A sandbox supplies the folders and environment, start() forks the child onto the
 * slave side, and the test then types, signals and waits through the object. Output grows only
 * while read_until() or wait_exit() runs, since both read the master side through pump(). The
 * child's end is collected once, and its wait status is kept for later calls.
 */
#include "tests/e2e/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace e2e {

// Clears the rest of two lines, returns to the start of the first, resets the colours and shows
// the cursor. Tests compare these bytes exactly, order included.
const char* const kShutdownBytes = "\x1b[K\r\n\x1b[K\x1b[F\x1b[0m\x1b[?25h";

namespace {

// Monotonic, so setting the system clock cannot stretch or cut a timeout.
double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

Sandbox::Sandbox() : folder_("e2e") {
  if (root().empty()) {
    ADD_FAILURE() << "cannot create a sandbox folder";
    return;
  }
  for (const char* sub : {"runtime", "config", "tmp", "home"}) mkdir(path(sub).c_str(), 0700);
}

std::string Sandbox::write_file(const std::string& name, const std::string& text) const {
  return folder_.write(name, text);
}

// Built from nothing rather than copied, so the caller's other variables cannot influence a run. A
// kept variable that is unset here stays absent instead of becoming empty.
std::map<std::string, std::string> Sandbox::environment() const {
  std::map<std::string, std::string> env;
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  env["TERM"] = "xterm-256color";
  env["HOME"] = path("home");
  env["XDG_RUNTIME_DIR"] = runtime_dir();
  env["XDG_CONFIG_HOME"] = config_dir();
  env["TEMP"] = temp_dir();
  env["SDL_AUDIODRIVER"] = "dummy";
  return env;
}

// On failure the object still comes back, non-null but with no child, and the test is marked as
// failed.
std::unique_ptr<PtyProcess> PtyProcess::start(const std::string& binary, const Options& options) {
  std::unique_ptr<PtyProcess> p(new PtyProcess);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(options.columns);
  ws.ws_row = static_cast<unsigned short>(options.rows);
  if (openpty(&p->master_, &p->slave_, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty failed";
    return p;
  }
  // The child's exec drops these two descriptors; the dup2 copies on 0, 1 and 2 don't inherit the
  // flag and stay open.
  fcntl(p->master_, F_SETFD, FD_CLOEXEC);
  fcntl(p->slave_, F_SETFD, FD_CLOEXEC);

  std::vector<std::string> argv_text = {binary};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_text;
  for (const auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
  // These pointers reach into the strings above, so both string vectors must be complete first:
  // growing one later could move its text.
  std::vector<char*> argv, envp;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return p;
  }
  if (pid == 0) {
    // The child: a session of its own with the terminal as its controlling terminal,
    // so it is the foreground process group as in a real shell.
    setsid();
    ioctl(p->slave_, TIOCSCTTY, 0);
    dup2(p->slave_, STDIN_FILENO);
    dup2(p->slave_, STDOUT_FILENO);
    dup2(p->slave_, STDERR_FILENO);
    // Ignored signals and the blocked mask survive exec, so the test runner's own would otherwise
    // reach the program.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(binary.c_str(), argv.data(), envp.data());
    // Reached only if exec failed; wait_exit() then answers 127, or 126 for a bad working folder.
    _exit(127);
  }
  p->pid_ = pid;
  return p;
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

// Takes at most one buffer of 4096 bytes, so callers repeat it to drain the terminal.
bool PtyProcess::pump(int timeout_ms) {
  if (master_ < 0) {
    // No terminal to read: only the wait is left.
    if (timeout_ms > 0) usleep(useconds_t(timeout_ms) * 1000);
    return false;
  }
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0 || !(fd.revents & POLLIN)) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  output_.append(buf, size_t(n));
  return true;
}

// After a successful wait the pid may be reused, so exited_ prevents any further wait or signal.
bool PtyProcess::reap() {
  if (exited_ || pid_ <= 0) return exited_;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  return exited_;
}

bool PtyProcess::read_until(const std::string& needle, double timeout_seconds, size_t from) {
  double until = now_seconds() + timeout_seconds;
  for (;;) {
    if (output_.size() > from && output_.find(needle, from) != std::string::npos) return true;
    double left = until - now_seconds();
    if (left <= 0) return false;
    // Waits in slices of at most 51 ms, so a child that ends silently is noticed well before the
    // deadline.
    if (!pump(int(std::min(left, 0.05) * 1000) + 1) && reap()) {
      // Gone: whatever it wrote last is still waiting in the terminal.
      while (pump(0)) {
      }
      return output_.size() > from && output_.find(needle, from) != std::string::npos;
    }
  }
}

void PtyProcess::send_keys(const std::string& bytes) {
  if (master_ < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

void PtyProcess::send_signal(int signal_number) {
  if (pid_ > 0 && !exited_) kill(pid_, signal_number);
}

int PtyProcess::wait_exit(double timeout_seconds) {
  double until = now_seconds() + timeout_seconds;
  while (!reap()) {
    if (now_seconds() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
      while (pump(0)) {
      }
      return -1;
    }
    // Reading while waiting matters: a child blocked on a full terminal buffer would never exit.
    pump(20);
  }
  while (pump(0)) {
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

termios PtyProcess::terminal_settings() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

void PtyProcess::resize(int columns, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyProcess::close_terminal() {
  for (int* fd : {&master_, &slave_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace e2e
