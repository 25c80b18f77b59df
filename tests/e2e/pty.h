// End-to-end test support: runs the real binary in a pseudo-terminal of its own, in a
// sandbox folder with its own runtime, configuration and temporary folders, and gives
// the test the terminal's output, its keyboard and the process's end.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/audio_files.h"
#include "tests/support/temp_folder.h"

namespace e2e {

// A temporary folder holding "runtime/" (XDG_RUNTIME_DIR, mode 0700), "config/"
// (XDG_CONFIG_HOME), "tmp/" (TEMP) and "home/" (HOME); removed with everything in it
// when the sandbox goes.
class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return folder_.root(); }
  std::string path(const std::string& name) const { return folder_.path(name); }
  std::string runtime_dir() const { return path("runtime"); }
  std::string config_dir() const { return path("config"); }
  std::string temp_dir() const { return path("tmp"); }
  // Writes `text` to `name` under the root (folders created as needed); answers the path.
  std::string write_file(const std::string& name, const std::string& text) const;
  // The environment of a process run in this sandbox: PATH and the sanitizers' options
  // of this process, TERM, HOME, the three folders and SDL_AUDIODRIVER=dummy.
  std::map<std::string, std::string> environment() const;

 private:
  test_support::TempFolder folder_;
};

struct Options {
  std::vector<std::string> args;             // argv[1] on
  std::map<std::string, std::string> env;    // the whole environment
  std::string cwd;                           // "" keeps the test's own
  int columns = 80;
  int rows = 24;
};

// A process running in a pseudo-terminal; killed when the object goes if still running.
class PtyProcess {
 public:
  // Starts `binary` (VORL_BINARY for the player). Fails the test when it cannot.
  static std::unique_ptr<PtyProcess> start(const std::string& binary, const Options& options);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Everything the process wrote to the terminal so far (line ends as the terminal
  // turned them: "\r\n").
  const std::string& output() const { return output_; }
  // Reads until `needle` has appeared in the output after byte `from`; false on
  // timeout or when the process ended without writing it.
  bool read_until(const std::string& needle, double timeout_seconds, size_t from = 0);
  // Types `bytes` on the terminal's keyboard.
  void send_keys(const std::string& bytes);
  void send_signal(int signal_number);
  // Waits for the end, reading the output meanwhile. Answers the exit status, or -1
  // when the process did not end in time (it is then killed) or ended by a signal.
  int wait_exit(double timeout_seconds);
  bool exited() const { return exited_; }
  // The raw wait status after wait_exit.
  int wait_status() const { return status_; }
  // The terminal's settings as the process left them (or has them now).
  termios terminal_settings() const;
  // Resizes the terminal (the process gets SIGWINCH).
  void resize(int columns, int rows);
  // Closes the terminal as a closed window does: the process's terminal is hung up
  // (it gets SIGHUP) and nothing it writes there arrives any more.
  void close_terminal();

 private:
  PtyProcess() = default;
  // Reads what is waiting, waiting at most `timeout_ms`; false when nothing came.
  bool pump(int timeout_ms);
  bool reap();
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open so the terminal survives the process for inspection
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
};

// Writes a 16-bit PCM WAV file of a sine tone; answers whether it worked.
using test_support::write_wav;

// The bytes the player's shutdown sequence writes on the terminal.
extern const char* const kShutdownBytes;

}  // namespace e2e
