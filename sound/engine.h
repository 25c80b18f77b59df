// The mixing engine behind the sound operations: voices, the decoding worker and the
// mixer, which feeds an output (sound/output.h).
//
// The sound layer's threads, and what each may call:
//  - The program's thread: the sound operations. It opens a sound (open_decoder, the
//    decoder's rate, channel count and whether it has a rate of its own), reads
//    lengths (Decoder::length, an atomic) and positions, and asks for the rest through
//    the voice's atomics and the worker's wake-up; it starts the output before the
//    worker runs and quits it after the worker has stopped. Once a decoder is handed to
//    its voice, the program's thread no longer reads from it nor seeks it.
//  - The worker (one, started by the first operation that needs it): every other call
//    of a decoder (read, seek, next_part, and the shape it gives after each), the
//    rate conversion, and the output's calls but the pulls (open, pause, close,
//    replace_if_lost, worker_ends). It frees closed sounds once no mix can see them.
//    It may wait, allocate and touch files.
//  - The device's callback (a thread of the audio driver's), or an output's owner that
//    pulls the frames itself: Mixer::mix (mix_when_decoded for an output no clock paces)
//    and nothing else. It takes no lock that can wait, allocates nothing, opens no file
//    and never calls a decoder.
//  - The MP3 length scan: one per MP3 file without a length header, started by its
//    decoder's open, reading the file through a handle of its own; it only stores the
//    length it found (Decoder::length) and is stopped and joined when the decoder goes.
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
