// The entry of the loadable sound module.
#include "sound/engine.h"
#include "sound/module_api.h"

extern "C" __attribute__((visibility("default"))) const VorlSoundApi* vorl_sound_api() {
  using namespace vorl::snd;
#define VORL_SOUND_ENTRY_OF(name, result, params, args) engine_##name,
  // Slots and entries expand from the same operation list, so each function lands in its own slot.
  // Static, so the returned pointer stays valid.
  static const VorlSoundApi api = {kVorlSoundApiVersion, sizeof(VorlSoundApi),
                                   VORL_SOUND_OPERATIONS(VORL_SOUND_ENTRY_OF)};
#undef VORL_SOUND_ENTRY_OF
  return &api;
}
