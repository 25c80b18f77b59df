// The table of sound operations that the loadable sound module hands to the program.
// The program links only a small loader (sound_loader.cpp): the audio libraries, with
// their dozens of shared libraries behind SDL, are mapped only when the player first
// uses sound, so a remote control starts without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sound/sound.h"

struct VorlSoundApi {
  int version;
  // sizeof(VorlSoundApi) as the module was built: a table of another length is refused
  // even where the version was left as it was.
  size_t size;
#define VORL_SOUND_SLOT(name, result, params, args) result(*name) params;
  VORL_SOUND_OPERATIONS(VORL_SOUND_SLOT)
#undef VORL_SOUND_SLOT
};

// Raised whenever the table changes shape, so a module from another build is refused.
constexpr int kVorlSoundApiVersion = 3;
#define VORL_SOUND_ENTRY "vorl_sound_api"
