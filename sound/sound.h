// The sound layer: opens audio files, decodes them on its own threads and plays them
// mixed on the default audio output. A handle is a signed 32-bit number, 0 meaning
// none; given 0 or a handle that is not open, every operation does nothing and
// answers 0. All operations are called from the program's one thread.
#pragma once

#include <cstdint>
#include <string>

// A sound ready to play, stopped at 0; 0 when the file cannot be opened or decoded.
int32_t sound_open(const std::string& path);
void sound_set_volume(int32_t handle, float volume);
// Plays on from the position; a sound that has played to its end starts again at 0.
void sound_play(int32_t handle);
void sound_pause(int32_t handle);
// Stops and rewinds to 0.
void sound_stop(int32_t handle);
// -1 only while the sound plays.
int32_t sound_playing(int32_t handle);
// Seconds; 0 while the length cannot be told.
double sound_length(int32_t handle);
// Seconds that reached the output; equals the length once the sound has played to its end.
double sound_elapsed(int32_t handle);
// Negative: ignored. At or past the end: the sound stops where it is.
void sound_seek(int32_t handle, double seconds);
// A sound that still plays goes on to its end before it is released.
void sound_close(int32_t handle);
// SoundFont for MIDI files opened later; "" is the built-in bank; a path naming no
// existing file changes nothing.
void sound_set_midi_bank(const std::string& path);
