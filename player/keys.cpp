#include "player/keys.h"

#include "os/console.h"
#include "playlist/playlist.h"
#include "sound/sound.h"

namespace vorl {

namespace {

// The volume moves by 0.01 plus a tenth of itself, so the steps get finer near
// silence. The tenth is taken in single precision and the sum in double precision
// before the result goes back into the single-precision setting; the exact press
// sequences users are used to depend on this mix of precisions.
float volumestep(float volume, int direction) {
  const float tenth = volume / 10.0f;
  const double step = 0.01 + static_cast<double>(tenth);
  return static_cast<float>(static_cast<double>(volume) + direction * step);
}

}  // namespace

void KEYSTEP(Player& p) {
  const int16_t key = p.KEYIN;
  const bool loaded = p.MUSICHANDLE != 0;

  if (key == VORL_KEY_UP) {
    p.VOLUME = volumestep(p.VOLUME, 1);
    if (p.VOLUME > 1) p.VOLUME = 1;
    if (loaded) sound_set_volume(p.MUSICHANDLE, p.VOLUME);
  } else if (key == VORL_KEY_DOWN) {
    p.VOLUME = volumestep(p.VOLUME, -1);
    if (p.VOLUME < 0) p.VOLUME = 0;
    if (loaded) sound_set_volume(p.MUSICHANDLE, p.VOLUME);
  } else if (key == VORL_KEY_RIGHT) {
    if (!loaded) return;
    // An unknown length (0) never leaves room to seek, so Right moves on.
    const double position = sound_elapsed(p.MUSICHANDLE);
    if (position + 5 < sound_length(p.MUSICHANDLE))
      sound_seek(p.MUSICHANDLE, position + 5);
    else
      p.PLAYNEXT = 1;
  } else if (key == VORL_KEY_LEFT) {
    if (!loaded) return;
    const double position = sound_elapsed(p.MUSICHANDLE);
    if (position - 5 > 0)
      sound_seek(p.MUSICHANDLE, position - 5);
    else
      p.PLAYNEXT = -1;
  } else if (key == 'q') {
    p.KEYIN = 27;
  } else if (key == 'z') {
    if (!loaded) return;
    if (sound_elapsed(p.MUSICHANDLE) > 2)
      sound_seek(p.MUSICHANDLE, 0);
    else
      p.PLAYNEXT = -1;
  } else if (key == 'x') {
    if (!loaded) {
      if (p.NFILES > 0) {
        p.I = -1;
        p.PLAYNEXT = 1;
      }
    } else if (sound_playing(p.MUSICHANDLE)) {
      sound_seek(p.MUSICHANDLE, 0);
    } else {
      sound_play(p.MUSICHANDLE);
      p.STATE = "playing ";
    }
  } else if (key == 'c' || key == ' ') {
    if (!loaded) return;
    if (sound_playing(p.MUSICHANDLE)) {
      sound_pause(p.MUSICHANDLE);
      p.STATE = "paused  ";
    } else {
      sound_play(p.MUSICHANDLE);
      p.STATE = "playing ";
    }
  } else if (key == 'v') {
    if (!loaded) return;
    sound_stop(p.MUSICHANDLE);
    p.STATE = "stopped ";
  } else if (key == 'b') {
    p.PLAYNEXT = 1;
  } else if (key == 't') {
    p.TIMEVIS = static_cast<int16_t>(-p.TIMEVIS);
  } else if (key == 's') {
    if (loaded)
      SHUFFLEARRAYEXCEPT(p.FILE, p.NFILES, p.I);
    else
      SHUFFLEARRAY(p.FILE, p.NFILES);
  }
}

}  // namespace vorl
