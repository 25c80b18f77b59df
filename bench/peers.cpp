// The whole player against Debian's own decoders and players, on the same files made
// here (a minute each of MP3, FLAC and Ogg Vorbis at 44.1 and at 48 kHz, a tracker
// module and a MIDI file):
//  1. CPU per minute played: the vorl process (all threads, start to exit, with its
//     display in a pseudo-terminal and SDL's silent real-time output) against the bare
//     decoder decoding the same file as fast as it goes (mpg123 -t, flac -d, oggdec,
//     xmp, fluidsynth -F) and against mpv with its real-time null output.
//     Goal: at most 0.35 times mpv (the bare decoder's figure is given for comparison).
//  2. Start-up to first audio: from the start of the process to the first sounding
//     frame in SDL's disk output. Goal: within 60 ms. mpv's first sounding byte in its
//     (untimed) PCM file is given for comparison.
//  3. Resident memory while playing (VmRSS, the largest seen over the play, and
//     VmHWM), against mpv on the same file. Goal: at most 15 MB for MP3.
//  4. CPU per minute played through a sound server of its own (PulseAudio with a null
//     sink, paced like a sound card): vorl, mpv and cmus, which has no silent real-time
//     output of its own. Goal: at most cmus's. Left out when pulseaudio or cmus is not
//     installed.
//  5. The sound back after the sound server restarts under a playing playlist: the time
//     from the server's return until the player is its client again, and where in the
//     playlist its sound goes on. Goal: within 3 s, on the same track, the position
//     moved on by the time that passed. Left out without pulseaudio and its utilities.
//
//   bench_peers [--only cpu|start|memory|server|restart] [--formats mp3/44,ogg/48,...]
//               [--runs N] [--keep] [path of vorl] [NAME=VALUE...]   (NAME=VALUE: into vorl's environment)
//
// Exits 1 when a goal is missed, 2 when something could not run.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/material.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::vector<std::string> g_extra;  // added to vorl's environment

std::vector<std::string> with_extra(std::vector<std::string> env) {
  env.insert(env.end(), g_extra.begin(), g_extra.end());
  return env;
}

constexpr double kMpvGoal = 0.35;     // times mpv, on the silent outputs
constexpr double kStartGoalMs = 60;   // first audio after start
constexpr double kMemoryGoalMb = 15;  // while playing MP3
const char* const kBank = "/usr/share/sounds/sf2/default-GM.sf2";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A process of the benchmark's: in a pseudo-terminal of its own (whose output is read
// all the time, as a terminal would) or with /dev/null for its standard files.
class Proc {
 public:
  static std::unique_ptr<Proc> start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     const std::string& cwd, bool terminal) {
    std::unique_ptr<Proc> p(new Proc);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    p->started = Clock::now();
    if (terminal) {
      winsize ws{};
      ws.ws_col = 80;
      ws.ws_row = 24;
      p->pid_ = forkpty(&p->master_, nullptr, nullptr, &ws);
    } else {
      p->pid_ = fork();
      if (p->pid_ == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
    }
    if (p->pid_ == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (p->master_ >= 0) {
      p->drain_ = std::thread([q = p.get()] {
        char buf[4096];
        ssize_t n;
        while ((n = read(q->master_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
          if (n <= 0) continue;
          std::lock_guard lk(q->mu_);
          q->output_.append(buf, size_t(n));
          if (q->output_.size() > (1 << 20)) q->output_.erase(0, q->output_.size() - (1 << 19));
        }
      });
    }
    return p;
  }

  ~Proc() {
    if (!reaped_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      wait(1);
    }
    if (drain_.joinable()) drain_.join();
    if (master_ >= 0) close(master_);
  }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !reaped_; }
  void signal(int sig) const {
    if (running()) kill(pid_, sig);
  }
  std::string output() {
    std::lock_guard lk(mu_);
    return output_;
  }
  // Types on the process's terminal.
  void type(const std::string& bytes) {
    if (master_ < 0) return;
    ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;  // a key lost on a full terminal is typed again by the caller
  }
  bool output_has(const std::string& needle) {
    std::lock_guard lk(mu_);
    return output_.find(needle) != std::string::npos;
  }

  // Waits for the end (killing the process when it does not come in time). True when it
  // ended by itself with status 0.
  bool wait(double timeout_seconds) {
    if (pid_ <= 0) return false;
    auto t0 = Clock::now();
    while (!reaped_) {
      int status = 0;
      rusage ru{};
      pid_t got = wait4(pid_, &status, WNOHANG, &ru);
      if (got == pid_) {
        reaped_ = true;
        status_ = status;
        cpu_ = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        wall_ = ms_since(started) / 1000;
        break;
      }
      if (got < 0) return false;
      if (ms_since(t0) > timeout_seconds * 1000) {
        kill(pid_, SIGKILL);
        killed_ = true;
        timeout_seconds = 1e9;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !killed_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }
  // CPU seconds of the whole process (all its threads), and its wall time, once ended.
  double cpu() const { return cpu_; }
  double wall() const { return wall_; }

  Clock::time_point started;

 private:
  Proc() = default;
  pid_t pid_ = -1;
  int master_ = -1;
  std::thread drain_;
  std::mutex mu_;
  std::string output_;
  bool reaped_ = false, killed_ = false;
  int status_ = 0;
  double cpu_ = -1, wall_ = 0;
};

// One folder per process under the benchmark's own: each player has its own runtime
// folder (so two never take each other for a player to steer), configuration and home.
std::vector<std::string> sandbox(const std::string& root, const std::string& name,
                                 const std::vector<std::string>& extra = {}) {
  std::string box = root + "/" + name;
  fs::remove_all(box);
  for (const char* sub : {"", "/run", "/config", "/home", "/tmp"}) mkdir((box + sub).c_str(), 0700);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "TERM=xterm-256color",
                                  "LANG=C.UTF-8",
                                  "HOME=" + box + "/home",
                                  "XDG_RUNTIME_DIR=" + box + "/run",
                                  "XDG_CONFIG_HOME=" + box + "/config",
                                  "TEMP=" + box + "/tmp",
                                  "TMPDIR=" + box + "/tmp"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

struct Format {
  std::string name;
  std::string file;
  std::vector<std::string> bare;  // the bare decoder, to the end of the file as fast as it goes
  std::vector<std::string> bare_env;
  bool mpv;  // mpv plays it (no MIDI synthesiser; modules through libopenmpt)
};

std::vector<std::string> mpv_args(const std::string& file, const std::string& ao) {
  return {"mpv", "--no-config", "--really-quiet", "--no-terminal", "--vo=null", "--ao=" + ao, file};
}

// ---------------------------------------------------------------------------------

bool cpu_per_minute(const std::string& vorl, const std::string& root, const std::vector<Format>& formats) {
  std::printf("1. CPU seconds per minute played (whole process, start to exit)\n");
  std::printf("   vorl and mpv play the minute in real time (SDL's dummy output, mpv --ao=null), side by side;\n");
  std::printf("   the bare decoder decodes the same file to nowhere as fast as it goes.\n");
  std::printf("   %-7s %9s %9s %9s %10s %9s\n", "format", "vorl", "bare", "mpv", "vorl/bare", "vorl/mpv");
  bool met = true;
  for (const Format& f : formats) {
    auto ours = Proc::start({vorl, f.file}, with_extra(sandbox(root, "cpu-vorl", {"SDL_AUDIODRIVER=dummy"})), root, true);
    std::unique_ptr<Proc> mpv;
    if (f.mpv) mpv = Proc::start(mpv_args(f.file, "null"), sandbox(root, "cpu-mpv"), root, false);
    bool ok = ours->wait(120);
    if (!ok || ours->wall() < 55) {
      std::printf("   %-7s vorl did not play the minute (%.1f s)\n", f.name.c_str(), ours->wall());
      met = false;
      continue;
    }
    double m = -1;
    if (mpv && mpv->wait(120) && mpv->wall() > 55) m = mpv->cpu();
    auto bare = Proc::start(f.bare, sandbox(root, "cpu-bare", f.bare_env), root, false);
    double b = bare->wait(120) ? bare->cpu() : -1;
    double o = ours->cpu();
    char bare_text[32] = "failed", mpv_text[32] = "-", rb[32] = "-", rm[32] = "-";
    if (b > 0) {
      std::snprintf(bare_text, sizeof bare_text, "%.3f", b);
      std::snprintf(rb, sizeof rb, "%.2f", o / b);
    }
    if (m > 0) {
      std::snprintf(mpv_text, sizeof mpv_text, "%.3f", m);
      std::snprintf(rm, sizeof rm, "%.2f", o / m);
    }
    bool over = b <= 0 || (m > 0 && o / m > kMpvGoal);
    std::printf("   %-7s %9.3f %9s %9s %10s %9s%s\n", f.name.c_str(), o, bare_text, mpv_text, rb, rm,
                over ? "  MISSED" : "");
    std::fflush(stdout);
    if (over) met = false;
  }
  std::printf("   goal: vorl/mpv <= %.2f\n\n", kMpvGoal);
  return met;
}

// ---------------------------------------------------------------------------------

// Milliseconds from `p`'s start until a sounding byte appears in `path`; -1 when none
// came within `timeout_ms`. `skip` bytes at the start of the file are not looked at.
double first_sound(Proc& p, const std::string& path, double timeout_ms) {
  off_t at = 0;
  std::vector<char> buf(1 << 16);
  int fd = -1;
  while (ms_since(p.started) < timeout_ms) {
    if (fd < 0) fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      ssize_t n;
      while ((n = pread(fd, buf.data(), buf.size(), at)) > 0) {
        // Whole frames only: a frame is 8 bytes of float stereo, or 4 of 16-bit stereo.
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[size_t(i)] != 0) {
            double ms = ms_since(p.started);
            close(fd);
            return ms;
          }
        }
        at += n;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (fd >= 0) close(fd);
  return -1;
}

bool start_up(const std::string& vorl, const std::string& root, const std::vector<Format>& formats, int runs) {
  std::printf("2. Start-up to first audio, ms from the process's start (median of %d runs; min-max)\n", runs);
  std::printf("   vorl: first sounding frame in SDL's disk output; mpv: first sounding byte of --ao=pcm (untimed)\n");
  std::printf("   %-7s %20s %20s\n", "format", "vorl", "mpv");
  bool met = true;
  for (const Format& f : formats) {
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
      std::string out = root + "/start-out.raw";
      fs::remove(out);
      auto env = with_extra(sandbox(root, "start-vorl", {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out}));
      auto p = Proc::start({vorl, f.file}, env, root, true);
      double ms = first_sound(*p, out, 3000);
      if (ms >= 0) ours.push_back(ms);
      p->signal(SIGTERM);
      p->wait(5);
      if (f.mpv) {
        std::string pcm = root + "/start-mpv.raw";
        fs::remove(pcm);
        auto args = mpv_args(f.file, "pcm");
        args.insert(args.end() - 1, {"--ao-pcm-file=" + pcm, "--no-ao-pcm-waveheader"});
        auto m = Proc::start(args, sandbox(root, "start-mpv"), root, false);
        double mm = first_sound(*m, pcm, 3000);
        if (mm >= 0) theirs.push_back(mm);
        m->signal(SIGTERM);
        m->wait(5);
      }
    }
    auto text = [](std::vector<double> v) {
      char t[64] = "-";
      if (!v.empty()) {
        std::sort(v.begin(), v.end());
        std::snprintf(t, sizeof t, "%.1f (%.1f-%.1f)", median(v), v.front(), v.back());
      }
      return std::string(t);
    };
    bool over = ours.size() < size_t(runs) || median(ours) > kStartGoalMs;
    std::printf("   %-7s %20s %20s%s\n", f.name.c_str(), text(ours).c_str(), text(theirs).c_str(),
                over ? "  MISSED" : "");
    std::fflush(stdout);
    if (over) met = false;
  }
  std::printf("   goal: vorl's median <= %.0f ms\n\n", kStartGoalMs);
  return met;
}

// ---------------------------------------------------------------------------------

std::map<std::string, long> status_kb(pid_t pid) {
  std::map<std::string, long> v;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kb;
  while (in >> key) {
    if (key.back() == ':' && (key.rfind("Vm", 0) == 0 || key.rfind("Rss", 0) == 0) && in >> kb) v[key] = kb;
    in.ignore(1 << 20, '\n');
  }
  return v;
}

struct Memory {
  long rss = 0, hwm = 0, anon = 0, file = 0;
};

// Samples the process while it plays for `seconds`.
Memory watch_memory(Proc& p, double seconds) {
  Memory m;
  // Until the child has replaced itself with the program, it is a copy of this one.
  std::string self = fs::read_symlink("/proc/self/exe").string(), exe = "/proc/" + std::to_string(p.pid()) + "/exe";
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    fs::path now = fs::read_symlink(exe, ec);
    if (!ec && now != self) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto t0 = Clock::now();
  while (ms_since(t0) < seconds * 1000 && p.running()) {
    auto s = status_kb(p.pid());
    if (s["VmRSS:"] > m.rss) {
      m.rss = s["VmRSS:"];
      m.anon = s["RssAnon:"];
      m.file = s["RssFile:"] + s["RssShmem:"];
    }
    m.hwm = std::max(m.hwm, s["VmHWM:"]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return m;
}

bool memory(const std::string& vorl, const std::string& root, const std::vector<Format>& formats) {
  std::printf("3. Resident memory while playing (MB; largest VmRSS over 8 s of play = anonymous + file-backed; VmHWM)\n");
  std::printf("   %-7s %26s %26s %9s\n", "format", "vorl", "mpv", "vorl/mpv");
  bool met = true;
  for (const Format& f : formats) {
    auto p = Proc::start({vorl, f.file}, with_extra(sandbox(root, "mem-vorl", {"SDL_AUDIODRIVER=dummy"})), root, true);
    Memory ours = watch_memory(*p, 8);
    p->signal(SIGTERM);
    p->wait(5);
    Memory theirs;
    if (f.mpv) {
      auto m = Proc::start(mpv_args(f.file, "null"), sandbox(root, "mem-mpv"), root, false);
      theirs = watch_memory(*m, 8);
      m->signal(SIGTERM);
      m->wait(5);
    }
    auto text = [](const Memory& m) {
      char t[64] = "-";
      if (m.rss) std::snprintf(t, sizeof t, "%.1f = %.1f + %.1f; %.1f", m.rss / 1024.0, m.anon / 1024.0,
                               m.file / 1024.0, m.hwm / 1024.0);
      return std::string(t);
    };
    char ratio[16] = "-";
    if (ours.rss && theirs.rss) std::snprintf(ratio, sizeof ratio, "%.2f", double(ours.rss) / double(theirs.rss));
    bool over = f.name.rfind("mp3", 0) == 0 && (ours.rss == 0 || ours.rss / 1024.0 > kMemoryGoalMb);
    std::printf("   %-7s %26s %26s %9s%s\n", f.name.c_str(), text(ours).c_str(), text(theirs).c_str(), ratio,
                over ? "  MISSED" : "");
    std::fflush(stdout);
    if (over) met = false;
  }
  std::printf("   goal: MP3 at most %.0f MB resident\n\n", kMemoryGoalMb);
  return met;
}

// ---------------------------------------------------------------------------------

// A PulseAudio server of the benchmark's own with one silent sink, paced in real time
// like a sound card: the players that have no silent real-time output of their own
// (cmus) can then be measured too, all through the same kind of output.
class SoundServer {
 public:
  explicit SoundServer(const std::string& root) : root_(root), dir_(root + "/pulse") { start(); }
  ~SoundServer() { stop(); }
  // Starts the server on the same socket as before; false when it does not answer.
  bool start() {
    address_.clear();
    std::vector<std::string> env = sandbox(root_, "pulse");
    std::string socket = dir_ + "/run/native";
    proc_ = Proc::start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                         "--disable-shm", "--log-target=stderr", "-L", "module-null-sink",
                         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                        env, dir_, false);
    for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (access(socket.c_str(), F_OK) == 0) address_ = "unix:" + socket;
    return !address_.empty();
  }
  // Ends the server as a package update or a session's restart does.
  void stop() {
    if (proc_) {
      proc_->signal(SIGTERM);
      proc_->wait(5);
      proc_.reset();
    }
    unlink((dir_ + "/run/native").c_str());
  }
  // The PULSE_SERVER address, "" when the server did not start.
  const std::string& address() const { return address_; }

 private:
  std::string root_, dir_;
  std::unique_ptr<Proc> proc_;
  std::string address_;
};

// The output of `command` (run by the shell).
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// Plays `file` in cmus to its end through the server; its CPU seconds, negative when it
// did not play. cmus is steered as its users do, through cmus-remote.
double cmus_plays(const std::string& root, const std::string& server, const std::string& file) {
  auto env = sandbox(root, "srv-cmus", {"PULSE_SERVER=" + server});
  std::string box = root + "/srv-cmus";
  mkdir((box + "/config/cmus").c_str(), 0700);
  std::ofstream(box + "/config/cmus/rc") << "set mpris=false\nset output_plugin=pulse\n";
  auto p = Proc::start({"cmus"}, env, root, true);
  std::vector<std::string> remote = {"cmus-remote", "--server", box + "/run/cmus-socket"};
  auto ask = [&](const std::string& command) {
    std::string line;
    for (const auto& a : remote) line += "'" + a + "' ";
    line += "-C '" + command + "' 2>/dev/null";
    return run_output(line);
  };
  // Up: its socket answers (a message about the session bus may wait for Enter first).
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (i % 10 == 5) p->type("\r");
    up = ask("status").find("status") != std::string::npos;
  }
  if (!up) return -1;
  ask("set output_plugin=pulse");
  ask("player-play " + file);
  bool started = false, ended = false;
  auto t0 = Clock::now();
  while (ms_since(t0) < 90000 && !ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string st = ask("status");
    if (st.find("status playing") != std::string::npos) started = true;
    else if (started && st.find("status stopped") != std::string::npos) ended = true;
  }
  ask("quit");
  p->wait(10);
  return started && ended && ms_since(t0) > 55000 ? p->cpu() : -1;
}

bool through_server(const std::string& vorl, const std::string& root, const std::vector<Format>& formats) {
  std::printf("4. CPU seconds per minute played through a sound server (a PulseAudio null sink, paced in real time)\n");
  if (!have("pulseaudio") || !have("cmus") || !have("cmus-remote")) {
    std::printf("   left out: pulseaudio and cmus are needed (bench/run-all installs them)\n\n");
    return true;
  }
  SoundServer server(root);
  if (server.address().empty()) {
    std::printf("   left out: the sound server did not start\n\n");
    return true;
  }
  std::printf("   vorl (SDL's pulseaudio output), mpv --ao=pulse and cmus play the minute side by side; whole\n");
  std::printf("   processes, start to exit (cmus: from its start until it is told to quit after the end)\n");
  std::printf("   %-7s %9s %9s %9s %9s %9s\n", "format", "vorl", "mpv", "cmus", "vorl/mpv", "vorl/cmus");
  bool met = true;
  for (const Format& f : formats) {
    std::string pulse = "PULSE_SERVER=" + server.address();
    auto ours = Proc::start({vorl, f.file}, with_extra(sandbox(root, "srv-vorl", {"SDL_AUDIODRIVER=pulseaudio", pulse})), root, true);
    std::unique_ptr<Proc> mpv;
    if (f.mpv) mpv = Proc::start(mpv_args(f.file, "pulse"), sandbox(root, "srv-mpv", {pulse}), root, false);
    double c = f.name == "midi" ? -1 : cmus_plays(root, server.address(), f.file);  // cmus has no MIDI input
    bool ok = ours->wait(120) && ours->wall() > 55;
    double m = mpv && mpv->wait(120) && mpv->wall() > 55 ? mpv->cpu() : -1;
    auto num = [](double v) {
      char t[32] = "-";
      if (v > 0) std::snprintf(t, sizeof t, "%.3f", v);
      return std::string(t);
    };
    double o = ok ? ours->cpu() : -1;
    bool over = o < 0 || (m > 0 && o >= m) || (c > 0 && o > c);
    std::printf("   %-7s %9s %9s %9s %9s %9s%s\n", f.name.c_str(), num(o).c_str(), num(m).c_str(), num(c).c_str(),
                o > 0 && m > 0 ? num(o / m).c_str() : "-", o > 0 && c > 0 ? num(o / c).c_str() : "-",
                over ? "  MISSED" : "");
    std::fflush(stdout);
    if (over) met = false;
  }
  std::printf("   goal: below mpv and at most cmus\n\n");
  return met;
}

// ---------------------------------------------------------------------------------

// Whether the process `pid` plays into the server: one of its sink inputs.
bool plays_into(const std::string& server, pid_t pid) {
  std::string list = run_output("pactl -s '" + server + "' list sink-inputs 2>/dev/null");
  return list.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos;
}

// The restart's playlist: every sample tells where in the playlist it is. The right
// channel is a constant level, the left one that level times (track + fraction of the
// track) / tracks, so their ratio survives the player's volume, the server's mixing and
// its 16-bit sink.
constexpr int kRestartTracks = 3;
constexpr double kRestartTrackSeconds = 8;
constexpr int kRestartRate = 44100;
constexpr float kRestartLevel = 0.5f;
constexpr double kRestartGoal = 3;     // seconds from the server's return
constexpr double kRestartDrift = 0.3;  // seconds the position may differ from the time that passed

// The null sink's monitor recorded by parec into a file, read as it grows.
class Recording {
 public:
  Recording(const std::string& root, const std::string& server, const std::string& file) : file_(file) {
    fs::remove(file);
    proc_ = Proc::start({"sh", "-c",
                         "exec parec -s \"$0\" -d null.monitor --format=float32le --rate=" +
                             std::to_string(kRestartRate) + " --channels=2 --latency-msec=10 >\"$1\"",
                         server, file},
                        sandbox(root, "srv-parec"), root, false);
  }
  // Reads what came since the last call. The playlist position (seconds) of the first
  // and the last sounding frame so far; negative while none has come.
  void poll() {
    int fd = open(file_.c_str(), O_RDONLY);
    if (fd < 0) return;
    float frame[2];
    while (pread(fd, frame, sizeof frame, at_) == sizeof frame) {
      at_ += sizeof frame;
      if (frame[1] < 0.1f) continue;
      double where = double(frame[0]) / double(frame[1]) * kRestartTracks * kRestartTrackSeconds;
      if (first < 0) {
        first = where;
        first_seen = Clock::now();
      }
      last = where;
      last_seen = Clock::now();
    }
    close(fd);
  }
  double first = -1, last = -1;
  Clock::time_point first_seen, last_seen;

 private:
  std::string file_;
  std::unique_ptr<Proc> proc_;
  off_t at_ = 0;
};

bool server_restart(const std::string& vorl, const std::string& root, int rounds) {
  std::printf("5. The sound back after the sound server restarts (a PulseAudio server with a null sink)\n");
  if (!have("pulseaudio") || !have("pactl") || !have("parec")) {
    std::printf("   left out: pulseaudio and pulseaudio-utils are needed (bench/run-all installs them)\n\n");
    return true;
  }
  std::vector<std::string> files;
  for (int k = 0; k < kRestartTracks; ++k) {
    const size_t frames = size_t(kRestartTrackSeconds * kRestartRate);
    std::vector<float> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
      pcm[2 * i] = float(kRestartLevel * (k + double(i) / double(frames)) / kRestartTracks);
      pcm[2 * i + 1] = kRestartLevel;
    }
    files.push_back(root + "/restart-" + std::to_string(k + 1) + ".wav");
    if (!material::write_pcm(files.back(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, pcm, kRestartRate)) {
      std::printf("   left out: could not write the playlist\n\n");
      return false;
    }
  }
  std::printf("   vorl (SDL's pulseaudio output) plays three %.0f s tracks whose samples tell where they are;\n",
              kRestartTrackSeconds);
  std::printf("   the server is stopped 2 s in and started again 1 s later. Client: from the server's return\n");
  std::printf("   until vorl's sink input shows in `pactl list sink-inputs`. Heard last before the stop and next\n");
  std::printf("   on the new server (the null sink's monitor, recorded by parec); drift: how far the playlist\n");
  std::printf("   moved between the two, less the time from the stop to the player's return\n");
  std::printf("   %-6s %9s %16s %16s %9s\n", "round", "client", "heard last", "heard next", "drift");
  bool met = true;
  std::vector<double> clients;
  for (int round = 1; round <= rounds; ++round) {
    SoundServer server(root);
    if (server.address().empty()) {
      std::printf("   left out: the sound server did not start\n\n");
      return true;
    }
    std::string address = server.address();
    std::vector<std::string> argv = {vorl};
    argv.insert(argv.end(), files.begin(), files.end());
    auto ours = Proc::start(argv, sandbox(root, "srv-vorl", {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER=" + address}),
                            root, true);
    auto before = std::make_unique<Recording>(root, address, root + "/restart-before.raw");
    // Two seconds into the first track.
    auto t0 = Clock::now();
    while (ms_since(t0) < 10000 && before->last < 2.0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      before->poll();
    }
    if (before->last < 2.0) {
      std::printf("   %-6d vorl's sound did not reach the server\n", round);
      met = false;
      continue;
    }
    auto stopped = Clock::now();
    server.stop();
    before->poll();
    double last = before->last;
    before.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!server.start()) {
      std::printf("   %-6d the server did not start again\n", round);
      met = false;
      continue;
    }
    auto back = Clock::now();
    Recording after(root, address, root + "/restart-after.raw");
    double client = -1;
    Clock::time_point joined;
    while (ms_since(back) < 10000 && (client < 0 || after.first < 0)) {
      if (client < 0 && plays_into(address, ours->pid())) {
        joined = Clock::now();
        client = std::chrono::duration<double>(joined - back).count();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      after.poll();
    }
    ours->signal(SIGTERM);
    ours->wait(5);
    auto where = [](double at) {
      char t[32];
      int track = std::min(kRestartTracks - 1, int(at / kRestartTrackSeconds));
      std::snprintf(t, sizeof t, "track %d %.2f s", track + 1, at - track * kRestartTrackSeconds);
      return std::string(t);
    };
    if (client < 0 || after.first < 0) {
      std::printf("   %-6d %9s %16s %16s %9s  MISSED\n", round, client < 0 ? "never" : "-", where(last).c_str(),
                  after.first < 0 ? "never heard" : where(after.first).c_str(), "-");
      met = false;
      continue;
    }
    // The sound goes on where it is: between the last sound before the stop and the
    // first on the new server, the playlist moved on as far as the time between the
    // stop and the player's return as a client. (The monitor's recording tells what was
    // heard, not when: parec hands over its first frames up to seconds late.)
    double drift = (after.first - last) - std::chrono::duration<double>(joined - stopped).count();
    bool same_track = int(after.first / kRestartTrackSeconds) == int(last / kRestartTrackSeconds);
    bool over = client > kRestartGoal || !same_track || std::fabs(drift) > kRestartDrift;
    clients.push_back(client);
    std::printf("   %-6d %7.2f s %16s %16s %+7.2f s%s\n", round, client, where(last).c_str(),
                where(after.first).c_str(), drift, over ? "  MISSED" : "");
    std::fflush(stdout);
    if (over) met = false;
  }
  if (!clients.empty()) {
    std::printf("   client again: median %.2f s, at most %.2f s\n", median(clients),
                *std::max_element(clients.begin(), clients.end()));
  }
  std::printf("   goals: a client again within %.0f s of the server's return, on the same track, drift within %.2f s\n\n",
              kRestartGoal, kRestartDrift);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  std::string vorl = VORL_BINARY, only, picked;
  int runs = 10;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep") keep = true;
    else if (a == "--formats" && i + 1 < argc) picked = "," + std::string(argv[++i]) + ",";
    else if (a.find('=') != std::string::npos && a[0] != '-') g_extra.push_back(a);
    else if (!a.empty() && a[0] != '-') vorl = a;
    else {
      std::fprintf(stderr, "usage: %s [--only cpu|start|memory|server|restart] [--formats a,b] [--runs N] [--keep] [path of vorl] [NAME=VALUE...]\n", argv[0]);
      return 2;
    }
  }
  vorl = fs::absolute(vorl).string();
  for (const char* tool : {"mpg123", "flac", "oggdec", "xmp", "fluidsynth", "mpv"}) {
    if (!have(tool)) {
      std::fprintf(stderr, "bench_peers: %s is missing (bench/run-all installs the peers)\n", tool);
      return 2;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorl-peers-XXXXXX";
  if (!mkdtemp(pattern.data())) return 2;
  std::string root = pattern;

  // One minute each, at CD rate (what most music is) and at 48 kHz: the player opens
  // its output at the file's rate, and a sound server may run at either.
  std::string mod = root + "/music.mod", mid = root + "/music.mid";
  bool written = true;
  for (int rate : {44100, 48000}) {
    std::vector<float> pcm = material::music(rate, 60);
    std::string k = rate == 44100 ? "44" : "48";
    written = written &&
              material::write_pcm(root + "/music" + k + ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, pcm, rate) &&
              material::write_pcm(root + "/music" + k + ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, pcm, rate) &&
              material::write_pcm(root + "/music" + k + ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, pcm, rate);
  }  // the children forked later start as copies of this process: the samples are gone by then
  if (!written || !material::write_bytes(mod, material::module_minute()) || !material::write_bytes(mid, material::midi_minute())) {
    std::fprintf(stderr, "bench_peers: could not write the test files in %s\n", root.c_str());
    return 2;
  }
  // The bare renderers render at the player's output rate. FluidSynth's OpenMP would
  // spin idle threads on every core after loading the bank; the player keeps it to one
  // thread, and so does the bare synth here, so that the work is compared.
  std::vector<Format> formats;
  for (const char* k : {"44", "48"}) {
    std::string mp3 = root + "/music" + k + ".mp3", flac = root + "/music" + k + ".flac",
                ogg = root + "/music" + k + ".ogg";
    formats.push_back({std::string("mp3/") + k, mp3, {"mpg123", "-q", "-t", mp3}, {}, true});
    formats.push_back({std::string("flac/") + k, flac, {"sh", "-c", "exec flac -s -d -c \"$0\" >/dev/null", flac}, {}, true});
    formats.push_back({std::string("ogg/") + k, ogg, {"oggdec", "-Q", "-o", "/dev/null", ogg}, {}, true});
  }
  std::vector<Format> others = {
      {"mod", mod, {"xmp", "-q", "-f", "48000", "-o", "/dev/null", mod}, {}, true},
      {"midi", mid, {"fluidsynth", "-q", "-n", "-i", "-r", "48000", "-T", "raw", "-F", "/dev/null", kBank, mid},
       {"OMP_NUM_THREADS=1"}, false},
  };
  formats.insert(formats.end(), others.begin(), others.end());
  if (!picked.empty())
    std::erase_if(formats, [&](const Format& f) { return picked.find("," + f.name + ",") == std::string::npos; });
  std::printf("vorl: %s; files (one minute each) in %s\n\n", vorl.c_str(), root.c_str());
  bool met = true;
  if (only.empty() || only == "cpu") met = cpu_per_minute(vorl, root, formats) && met;
  if (only.empty() || only == "start") met = start_up(vorl, root, formats, runs) && met;
  if (only.empty() || only == "memory") met = memory(vorl, root, formats) && met;
  if (only.empty() || only == "server") met = through_server(vorl, root, formats) && met;
  if (only.empty() || only == "restart") met = server_restart(vorl, root, std::min(runs, 3)) && met;
  if (!keep) fs::remove_all(root);
  return met ? 0 : 1;
}
