// Hooks for the sound layer's own tests and benchmark, from the library they link
// (sound_testing), never from the module the program loads: instead of an audio
// device, the test pulls the mixed output itself, so a test runs as fast as the
// decoders and sees exactly what would have been played.
#pragma once

#include <cstddef>

// Must come before any other sound operation in the process; `rate` is the output rate.
void sound_testing_pull_mode(int rate);
// Mixes `frames` stereo frames into `out` (interleaved, 2 floats a frame). Waits (up to
// a few seconds) until the decoders have caught up, so what comes out does not depend
// on thread timing.
void sound_testing_pull(float* out, size_t frames);
// Mixes what the decoders have made so far, waiting for nothing, as a device's callback
// does.
void sound_testing_pull_now(float* out, size_t frames);
// Waits (up to ten seconds) until the worker has done all it would do now: between two
// pull_now calls, it stands for a device period in which a quick worker did its part.
void sound_testing_settle();
// `hook` (nullptr: none) runs on the worker right after it has shown the mixer where a
// seek's data starts, before it makes any more: a pull_now there is a device's period
// that comes at the worst moment.
void sound_testing_when_seek_shown(void (*hook)());
// The output rate in use (on a device, the own rate of the sound opened first after a
// silence, else the device's; in pull mode the one given to sound_testing_pull_mode);
// 0 before the first sound was opened.
int sound_testing_output_rate();
// Sounds still held by the layer, closed ones that play on to their end included.
int sound_testing_live_sounds();
// Whether the layer has closed its output (or not yet opened it): the next sound opened
// with none live may then set the output's rate.
bool sound_testing_output_closed();
// The output becomes SDL's disk driver standing for a real device: each time the layer
// opens that device, it writes to the file named last here ("/dev/full": a device that
// opens and is lost at its first write). The first call must come before any other
// sound operation; later ones change the file for the next open.
void sound_testing_disk_as_device(const char* file);
