// One control message, as it arrived over the channel, carried out on a player in a
// state chosen by the first two input bytes, with the scripted sound layer. Paths in
// messages are looked up in a small tree of the process's own: inputs whose path
// would leave it (absolute, or with "..") are passed over, since "ADD:/" would walk
// the whole machine and "GET_PLAYLIST:" writes where it is told.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "player/messages.h"
#include "player/state.h"
#include "playlist/playlist.h"
#include "sound/sound.h"
#include "tests/support/fake_sound.h"

namespace {

// The sound-bank change waits 0.1 second before it reopens the track; waiting buys the
// fuzzer nothing, so sleeps on the thread that runs the message return at once.
thread_local bool t_skip_sleeps = false;

struct SkipSleeps {
  SkipSleeps() { t_skip_sleeps = true; }
  ~SkipSleeps() { t_skip_sleeps = false; }
};

bool stays_in_tree(const std::string& message) {
  if (message.find("..") != std::string::npos) return false;
  const size_t colon = message.find(':');
  if (colon == std::string::npos) return true;
  const size_t start = message.find_first_not_of(' ', colon + 1);
  return start == std::string::npos || message[start] != '/';
}

const char* const kEntries[] = {"a.mp3", "B.OGG", "sub/d.flac", "sub/e.mid", "missing.mp3", "c.txt"};

}  // namespace

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (t_skip_sleeps) return 0;
  return static_cast<int>(::syscall(SYS_nanosleep, request, remaining));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The channel hands over at most 511 bytes of a message.
  const std::string message(reinterpret_cast<const char*>(data) + 2, std::min<size_t>(size - 2, 511));
  if (!stays_in_tree(message)) return 0;

  static const std::string root = [] {
    const std::string r = vorlfuzz::ProcessDir::path() + "/msg";
    vorlfuzz::make_tree(r);
    return r;
  }();

  // State byte 1: the loaded track (none, playing, paused, stopped at its start),
  // the playlist's length, the shuffle and rainbow flags. Byte 2: the current index,
  // the pending move, whether the current entry can be reopened, the repeat mode.
  const uint8_t s1 = data[0], s2 = data[1];
  static const int32_t kLengths[] = {0, 1, 6, 17};
  fake_sound::reset();
  vorl::RESETVISITED();

  vorl::Player p;
  const int32_t n = kLengths[(s1 >> 2) & 3];
  p.FILE.resize(16);
  for (int32_t k = 0; k < n; ++k) vorl::ADDFILE(p.FILE, p.NFILES, kEntries[k % 6]);
  p.SHUFFLE = (s1 & 16) ? -1 : 0;
  p.NYAN = (s1 & 32) ? -1 : 0;
  p.VOLUME = (s1 & 64) ? 1.0f : 0.5f;
  p.MAXWIDTH = (s1 & 128) ? 80 : 0;
  const int32_t slots = static_cast<int32_t>(p.FILE.size());
  const int32_t kIndex[] = {-1, 0, n > 0 ? n - 1 : 0, n, slots - 1};
  p.I = kIndex[(s2 & 7) % 5];
  p.PLAYNEXT = static_cast<int16_t>(((s2 >> 3) & 3) == 1 ? 1 : ((s2 >> 3) & 3) == 2 ? -1 : 0);
  p.REPEAT = static_cast<int16_t>((s2 >> 6) == 1 ? -1 : (s2 >> 6) == 2 ? 1 : 0);
  p.STATE = "waiting ";
  const int track = s1 & 3;
  if (track != 0) {
    const std::string current = p.I >= 0 && p.I < slots ? p.FILE[p.I] : "a.mp3";
    p.MUSICHANDLE = sound_open(current);
    sound_set_volume(p.MUSICHANDLE, p.VOLUME);
    sound_play(p.MUSICHANDLE);
    p.STATE = "playing ";
    if (track == 2) {
      sound_pause(p.MUSICHANDLE);
      p.STATE = "paused  ";
    } else if (track == 3) {
      sound_stop(p.MUSICHANDLE);
      p.STATE = "stopped ";
    }
    if (s2 & 32) fake_sound::unopenable.insert(current);
  }

  {
    vorlfuzz::ScopedCwd in_tree(root);
    vorlfuzz::SilentStdout quiet;  // "Not found: " and "Not readable: " lines
    SkipSleeps fast;
    vorl::CARRYOUTMESSAGE(p, message);
  }

  // What every message leaves true of the player.
  int open = 0;
  for (const auto& [handle, sound] : fake_sound::sounds) open += sound.closed ? 0 : 1;
  if (open > 1) std::abort();  // one sound handle open at a time
  if (p.MUSICHANDLE != 0 && fake_sound::last_open() != p.MUSICHANDLE) std::abort();
  if (p.NFILES < 0 || static_cast<size_t>(p.NFILES) > p.FILE.size()) std::abort();
  if (!(p.VOLUME >= 0 && p.VOLUME <= 1) || p.MAXWIDTH < 0) std::abort();
  if (p.REPEAT < -1 || p.REPEAT > 1 || (p.NYAN != 0 && p.NYAN != -1)) std::abort();

  if (p.MUSICHANDLE != 0) sound_close(p.MUSICHANDLE);
  fake_sound::reset();
  vorl::RESETVISITED();
  vorlfuzz::clear_tree(root);
  return 0;
}
