#include "player/loop.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "player/keys.h"
#include "player/messages.h"
#include "os/console.h"
#include "os/inputs.h"
#include "os/ipc.h"
#include "os/path.h"
#include "player/status.h"
#include "sound/sound.h"
#include "tags/tags.h"
#include "terminal/terminal.h"

namespace vorl {

void NATURALENDTEST(Player& p) {
  if (p.MUSICHANDLE == 0 || p.STATE != "playing " || p.PLAYNEXT != 0) return;
  // The position first: a track that ends between the two reads is caught next pass.
  double elapsed = sound_elapsed(p.MUSICHANDLE);
  double length = sound_length(p.MUSICHANDLE);
  if (length > 0 && elapsed >= length) {
    p.PLAYNEXT = 1;
    p.AUTONEXT = -1;
  }
}

void TRACKCHANGE(Player& p) {
  if (!(p.REPEAT == 1 && p.AUTONEXT == -1 && p.MUSICHANDLE != 0)) {
    p.I += p.PLAYNEXT;
    if (p.NFILES == 0) {
      p.I = 0;
      p.GOTOIDLE = -1;
    } else if (p.I >= p.NFILES) {
      if (p.REPEAT == -1) {
        p.I = 0;
      } else {
        p.I = p.NFILES;
        p.GOTOIDLE = -1;
      }
    } else if (p.I < 0) {
      p.I = p.REPEAT == -1 ? p.NFILES - 1 : 0;
    }
  }
  if (p.GOTOIDLE == 0) {
    const std::string& entry = p.FILE.at(size_t(p.I));
    p.NEWHANDLE = sound_open(entry);
    if (p.NEWHANDLE != 0) {
      // The new track starts before the old one is silenced.
      sound_set_volume(p.NEWHANDLE, p.VOLUME);
      sound_play(p.NEWHANDLE);
      if (p.MUSICHANDLE != 0) {
        sound_stop(p.MUSICHANDLE);
        sound_close(p.MUSICHANDLE);
      }
      p.MUSICHANDLE = p.NEWHANDLE;
      p.ARTISTNAME = "";
      p.SONGTITLE = "";
      AUDIOINFO(entry, p.ARTISTNAME, p.SONGTITLE);
      p.STATE = "playing ";
      if (!(p.ARTISTNAME + p.SONGTITLE).empty())
        p.SONGNAME = vorl_printable(p.ARTISTNAME + " - " + p.SONGTITLE);
      else
        p.SONGNAME = vorl_printable(BEFORELAST(".", AFTERLAST(SLASH, entry)));
      p.PLAYNEXT = 0;
      p.FAILCOUNT = 0;
      p.MARQUEEOFFSET = 0;
    } else if (const std::string why = sound_unavailable(); !why.empty()) {
      // Without the sound layer no entry opens: one line says why, in place of a
      // failure for every entry in turn.
      p.LASTERR = vorl_printable(why);
      p.GOTOIDLE = -1;
    } else {
      // The loaded track stays as it is; the move goes on from here next pass.
      p.LASTERR = "Error: could not open file " + vorl_printable(entry);
      p.FAILCOUNT += 1;
      if (p.FAILCOUNT >= p.NFILES) p.GOTOIDLE = -1;
    }
  }
  p.AUTONEXT = 0;
}

bool IDLESTEP(Player& p) {
  p.GOTOIDLE = 0;
  p.PLAYNEXT = 0;
  p.FAILCOUNT = 0;
  if (p.SERVER == 0) return false;
  if (p.MUSICHANDLE != 0) {
    sound_stop(p.MUSICHANDLE);
    sound_close(p.MUSICHANDLE);
    p.MUSICHANDLE = 0;
  }
  p.STATE = "waiting ";
  p.SONGNAME = "standing by";
  p.MARQUEEOFFSET = 0;
  return true;
}

bool AFTERKEYSTEP(Player& p) {
  NATURALENDTEST(p);
  if (p.PLAYNEXT != 0) TRACKCHANGE(p);
  if (p.GOTOIDLE != 0 && !IDLESTEP(p)) return false;
  STATUSSTEP(p);
  return true;
}

bool MAINPASS(Player& p) {
  // One look for both inputs: the key read and the message step use its answer.
  os::wait_inputs(STDIN_FILENO, ipc_listening());
  p.KEYIN = static_cast<int16_t>(terminkey());
  if (vorl_signal_quit() != 0) p.KEYIN = 27;
  MESSAGESTEP(p);
  KEYSTEP(p);
  return AFTERKEYSTEP(p);
}

int64_t FRAMERELEASE(int64_t previous, int64_t now) {
  int64_t release = previous + FRAME_NS;
  return release > now ? release : now;
}

static int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Holds the pass until its release time, sleeping toward an absolute deadline so the
// pace does not drift with the work of the pass. A signal cuts the sleep short, so a
// quit request is seen in the next pass at once.
static void wait_frame(int64_t& previous) {
  int64_t release = FRAMERELEASE(previous, monotonic_ns());
  timespec until{time_t(release / 1000000000), long(release % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR &&
         vorl_signal_quit() == 0) {
  }
  previous = release;
}

void MAINLOOP(Player& p) {
  int64_t previous = monotonic_ns() - FRAME_NS;
  while (p.KEYIN != 27) {
    if (!MAINPASS(p)) return;
    wait_frame(previous);
  }
}

}  // namespace vorl
