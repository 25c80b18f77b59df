// The sound operations linked directly into a program (the layer's own tests and
// benchmark), without the module.
#include "sound/sound.h"

#include "sound/engine.h"

#define VORL_SOUND_DIRECT(name, result, params, args) \
  result sound_##name params { return vorl::snd::engine_##name args; }
VORL_SOUND_OPERATIONS(VORL_SOUND_DIRECT)
#undef VORL_SOUND_DIRECT

// Linked directly, the operations are always there.
std::string sound_unavailable() { return ""; }
