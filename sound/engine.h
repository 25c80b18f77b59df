// The mixing engine behind the sound operations: voices, the decoding worker and the
// mixer, which feeds an output (sound/output.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sound/sound.h"

namespace vorl::snd {

class Output;

// engine_open, engine_play, ...: the sound operations, with the same results.
#define VORL_ENGINE_DECLARE(name, result, params, args) result engine_##name params;
VORL_SOUND_OPERATIONS(VORL_ENGINE_DECLARE)
#undef VORL_ENGINE_DECLARE

// The output the engine plays on, in place of the default device. Taken only before the
// engine has started (the first sound operation that needs it); false after that.
bool engine_use_output(std::unique_ptr<Output> out);
// Waits (up to ten seconds) until the worker has done all it would do now and waits for
// its next look: for tests that play the part of a device. False on the time-out.
bool engine_wait_worker_idle();
// For tests that play the part of a device whose period comes at the worst moment:
// called on the worker each time it has just shown the mixer a seek's new place.
void engine_on_seek_shown(void (*hook)());
// The rate the mix is made at; 0 before the first sound was opened.
int engine_output_rate();
// Sounds still held, closed ones that play on to their end included.
int engine_live_sounds();
// Whether the worker has closed the output, or not yet opened it.
bool engine_output_closed();

}  // namespace vorl::snd
