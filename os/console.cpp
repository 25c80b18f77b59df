#include "os/console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "os/inputs.h"

namespace {

// The values signal handlers touch: the quit request, and a suspend (Ctrl+Z) or a
// continue that the next key read carries out on the program's own thread.
std::atomic<int32_t> quit_flag{0};
std::atomic<int32_t> suspend_flag{0};
std::atomic<int32_t> continue_flag{0};
static_assert(std::atomic<int32_t>::is_always_lock_free);

// Terminal settings as they were before echooff changed them.
termios saved_settings{};
bool settings_saved = false;

// Bytes read from the terminal and not yet turned into keys, and the second code of
// a function key that gave 0 in the previous call.
std::string key_bytes;
int32_t key_pending = -1;

// How long a cut-off escape sequence may wait for the rest of its bytes. Terminals
// send a key's sequence in one write, so this only matters on slow links; a lone Esc
// is delayed by as much.
constexpr int kSequenceWaitMs = 25;

bool foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Appends what standard input has delivered, when it is ours to read; false when
// nothing came (also at the end of the input).
bool read_keys() {
  // A player moved into the background (a server started with "&") leaves the
  // terminal to the shell: reading it there would stop the whole process.
  static const pid_t own_group = getpgrp();
  pid_t terminal_group = tcgetpgrp(STDIN_FILENO);  // -1 when input is no terminal of ours
  if (terminal_group != -1 && terminal_group != own_group) return false;
  char buf[64];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) return false;
  key_bytes.append(buf, static_cast<size_t>(n));
  return true;
}

// Appends what is waiting on standard input, waiting at most `timeout_ms` for it;
// false when nothing came.
bool read_waiting(int timeout_ms) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0 || !(fd.revents & POLLIN)) return false;
  return read_keys();
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr int32_t kFunctionKeyBase = 59;  // F1; F10 is 68

// The key of a CSI sequence "ESC [ params final" without modifiers; -1 for others.
int32_t csi_key(const std::string& params, char final) {
  if (params.empty()) {
    switch (final) {
      case 'A': return VORL_KEY_UP;
      case 'B': return VORL_KEY_DOWN;
      case 'C': return VORL_KEY_RIGHT;
      case 'D': return VORL_KEY_LEFT;
      case 'H': return 71;
      case 'F': return 79;
    }
    return -1;
  }
  if (final != '~') return -1;
  static const struct { const char* params; int32_t code; } table[] = {
      {"1", 71}, {"7", 71}, {"4", 79}, {"8", 79}, {"2", 82}, {"3", 83}, {"5", 73}, {"6", 81},
      {"11", -kFunctionKeyBase}, {"12", -(kFunctionKeyBase + 1)}, {"13", -(kFunctionKeyBase + 2)},
      {"14", -(kFunctionKeyBase + 3)}, {"15", -(kFunctionKeyBase + 4)},
      {"17", -(kFunctionKeyBase + 5)}, {"18", -(kFunctionKeyBase + 6)},
      {"19", -(kFunctionKeyBase + 7)}, {"20", -(kFunctionKeyBase + 8)},
      {"21", -(kFunctionKeyBase + 9)},
  };
  for (const auto& e : table)
    if (params == e.params) return e.code;
  return -1;
}

// Length of the CSI sequence at the front of `bytes` (which begins with ESC "["), or 0
// when its final byte has not arrived yet.
size_t csi_length(const std::string& bytes) {
  size_t j = 2;
  // The Linux console sends F1-F5 as ESC "[[" and a letter.
  if (j < bytes.size() && bytes[j] == '[') return bytes.size() > 3 ? 4 : 0;
  while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3F) ++j;
  while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2F) ++j;
  return j < bytes.size() ? j + 1 : 0;
}

}  // namespace

bool vorl_keyincomplete(const std::string& bytes) {
  if (bytes.empty() || bytes[0] != '\x1b') return false;
  if (bytes.size() == 1) return true;
  if (bytes[1] == '[') return csi_length(bytes) == 0;
  if (bytes[1] == 'O') return bytes.size() < 3;
  return false;
}

int32_t vorl_decodekey(std::string& bytes, int32_t& pending) {
  if (pending >= 0) {
    int32_t code = pending;
    pending = -1;
    return code;
  }
  if (bytes.empty()) return -1;
  unsigned char first = static_cast<unsigned char>(bytes[0]);
  if (first != 0x1b || vorl_keyincomplete(bytes)) {
    bytes.erase(0, 1);
    return first;
  }
  // Terminals send Alt and a key as ESC and that key's byte in one write: no key of
  // the player's, and not the Esc that quits. A second ESC may begin a sequence, and a
  // key typed after Esc (with the two joined in one read) cannot be told apart.
  if (bytes[1] != '[' && bytes[1] != 'O') {
    if (bytes[1] == '\x1b') {
      bytes.erase(0, 1);
      return first;
    }
    bytes.erase(0, 2);
    return -1;
  }
  int32_t code = -1;
  size_t used = 3;
  if (bytes[1] == 'O') {
    switch (bytes[2]) {
      case 'A': code = VORL_KEY_UP; break;
      case 'B': code = VORL_KEY_DOWN; break;
      case 'C': code = VORL_KEY_RIGHT; break;
      case 'D': code = VORL_KEY_LEFT; break;
      case 'H': code = 71; break;
      case 'F': code = 79; break;
      case 'P': case 'Q': case 'R': case 'S':
        code = -(kFunctionKeyBase + (bytes[2] - 'P'));
        break;
    }
  } else {
    used = csi_length(bytes);
    if (bytes[2] == '[') {
      if (bytes[3] >= 'A' && bytes[3] <= 'E') code = -(kFunctionKeyBase + (bytes[3] - 'A'));
    } else {
      code = csi_key(bytes.substr(2, used - 3), bytes[used - 1]);
    }
  }
  bytes.erase(0, used);
  if (code < -1) {  // a function key: 0 now, its code on the next call
    pending = -code;
    return 0;
  }
  return code;
}

void quit_signal_handler(int) { quit_flag.store(1, std::memory_order_relaxed); }

namespace {

void suspend_signal_handler(int) { suspend_flag.store(1, std::memory_order_relaxed); }
void continue_signal_handler(int) { continue_flag.store(1, std::memory_order_relaxed); }

void write_raw(const char* text) {
  ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
  (void)ignored;
}

// Echo and line mode off: keys arrive one by one and unechoed, reads never wait.
// Enter gives CR (13) as the key codes expect. Keyboard signals (Ctrl+C) stay on.
void player_mode() {
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_lflag &= ~tcflag_t(ECHO | ICANON);
  t.c_iflag &= ~tcflag_t(ICRNL);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

// Job control: on Ctrl+Z the shell gets its terminal back as it was, with the cursor
// shown and below the display; when the player is continued in the foreground, the
// player's mode comes back and the next pass draws the display afresh. True when the
// process was stopped in here.
bool follow_job_control() {
  bool suspended = suspend_flag.exchange(0, std::memory_order_relaxed) != 0;
  if (suspended) {
    if (settings_saved && foreground()) {
      tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
      write_raw("\x1b[0m\x1b[?25h\n\n");
    }
    struct sigaction stop{}, own{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &own);
    raise(SIGTSTP);  // stops here until continued
    sigaction(SIGTSTP, &own, nullptr);
  }
  if ((continue_flag.exchange(0, std::memory_order_relaxed) != 0 || suspended) &&
      settings_saved && foreground()) {
    player_mode();
    write_raw("\x1b[?25l");
  }
  return suspended;
}

}  // namespace

void vorl_install_signals() {
  struct sigaction sa{};
  sa.sa_handler = quit_signal_handler;
  sigemptyset(&sa.sa_mask);
  // Restarted calls keep the sound layer's blocking calls out of this; the frame
  // limiter's sleep is cut short anyway, so a quit is seen at once.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal window, a killed tmux pane or a dropped ssh session hang up
  // (SIGHUP), Ctrl+\ quits (SIGQUIT): both end the player as an interrupt does, so
  // the channel is removed and the terminal, when it is still there, is restored.
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  sa.sa_handler = suspend_signal_handler;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = continue_signal_handler;
  sigaction(SIGCONT, &sa, nullptr);
  // Output into a closed pipe must not end the process past the shutdown sequence,
  // with the terminal left without echo; the write just fails.
  signal(SIGPIPE, SIG_IGN);
}

int32_t vorl_signal_quit() { return quit_flag.load(std::memory_order_relaxed) != 0 ? 1 : 0; }

int32_t terminkey() {
  // The loop's look of this pass, when there was one, has already asked whether keys
  // wait; after a stop the shell has had the terminal, and the look is out of date.
  int32_t seen = vorl::os::input_seen(STDIN_FILENO);
  if (follow_job_control()) seen = -1;
  if (key_pending < 0) {
    if (key_bytes.empty()) {
      if (seen > 0) read_keys();
      else if (seen < 0) read_waiting(0);
    }
    // A key's sequence that is cut off gets a short grace for its remaining bytes.
    int64_t until = now_ms() + kSequenceWaitMs;
    while (vorl_keyincomplete(key_bytes)) {
      int64_t left = until - now_ms();
      if (left <= 0 || !read_waiting(static_cast<int>(left))) break;
    }
  }
  return vorl_decodekey(key_bytes, key_pending);
}

void echooff() {
  if (!isatty(STDIN_FILENO) || !foreground()) return;
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  if (!settings_saved) {
    saved_settings = t;
    settings_saved = true;
  }
  player_mode();
}

void echoon() {
  if (!isatty(STDIN_FILENO)) return;
  termios t{};
  if (settings_saved) {
    t = saved_settings;
  } else {
    if (!foreground() || tcgetattr(STDIN_FILENO, &t) != 0) return;
  }
  t.c_lflag |= ECHO;
  // What echooff changed is put back even when the player has been moved into the
  // background meanwhile, where the change would otherwise stop the process.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int32_t termwidth() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return -1;
  return ws.ws_col;
}

namespace {

// The length of the well-formed UTF-8 sequence at `i` that begins with a byte of 0x80
// or more, 0 when there is none.
size_t utf8_sequence(const std::string& text, size_t i) {
  const auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
  const unsigned char b = at(i);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string vorl_printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      out += '?';
      continue;
    }
    if (b < 0x80) {
      out += text[i];
      continue;
    }
    const size_t n = utf8_sequence(text, i);
    if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';  // a C1 control written as UTF-8
    } else if (n > 0) {
      out.append(text, i, n);
    } else {
      // A byte outside any sequence is passed on by itself, except 0x80-0x9F: a
      // terminal in an 8-bit mode takes those as C1 controls (0x9B opens a sequence).
      out += b <= 0x9F ? '?' : text[i];
      continue;
    }
    i += n - 1;
  }
  return out;
}

void vorl_printline(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
