// The entry of the loadable sound module.
#include "sound/engine.h"
#include "sound/module_api.h"

extern "C" __attribute__((visibility("default"))) const VorlSoundApi* vorl_sound_api() {
  using namespace vorl::snd;
  static const VorlSoundApi api = {
      kVorlSoundApiVersion, engine_open,    engine_set_volume, engine_play,  engine_pause,          engine_stop,
      engine_playing,       engine_length,  engine_elapsed,    engine_seek,  engine_close,          engine_set_midi_bank,
  };
  return &api;
}
