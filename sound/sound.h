// The sound layer: opens audio files, decodes them on its own threads and plays them
// mixed on the default audio output. A handle is a signed 32-bit number, 0 meaning
// none; given 0 or a handle that is not open, every operation does nothing and
// answers 0. All operations are called from the program's one thread.
#pragma once

#include <cstdint>
#include <string>

// The operations, listed once: this header declares them as sound_<name>, the engine
// implements them as engine_<name>, the loadable module hands them out in one table
// and the program's loader forwards to that table. A new operation is one line here
// and its engine_<name>. Each line is X(name, result, (parameters), (arguments)).
#define VORL_SOUND_OPERATIONS(X)                                                                      \
  /* A sound ready to play, stopped at 0; 0 when the file cannot be opened or decoded. */             \
  X(open, int32_t, (const std::string& path), (path))                                                 \
  X(set_volume, void, (int32_t handle, float volume), (handle, volume))                               \
  /* Plays on from the position; a sound that has played to its end starts again at 0. */            \
  X(play, void, (int32_t handle), (handle))                                                           \
  X(pause, void, (int32_t handle), (handle))                                                          \
  /* Stops and rewinds to 0. */                                                                       \
  X(stop, void, (int32_t handle), (handle))                                                           \
  /* -1 only while the sound plays. */                                                                \
  X(playing, int32_t, (int32_t handle), (handle))                                                     \
  /* Seconds; 0 while the length cannot be told. */                                                   \
  X(length, double, (int32_t handle), (handle))                                                       \
  /* Seconds that reached the output; equals the length once the sound has played to its end. */     \
  X(elapsed, double, (int32_t handle), (handle))                                                      \
  /* Negative: ignored. At or past the end: the sound stops where it is. */                           \
  X(seek, void, (int32_t handle, double seconds), (handle, seconds))                                  \
  /* A sound that still plays goes on to its end before it is released. */                            \
  X(close, void, (int32_t handle), (handle))                                                          \
  /* SoundFont for MIDI files opened later; "" is the built-in bank; a path naming no existing */     \
  /* file changes nothing. */                                                                         \
  X(set_midi_bank, void, (const std::string& path), (path))

#define VORL_SOUND_DECLARE(name, result, params, args) result sound_##name params;
VORL_SOUND_OPERATIONS(VORL_SOUND_DECLARE)
#undef VORL_SOUND_DECLARE

// Why no operation can work at all, as one line to print: the program's sound module
// could not be loaded. "" while the operations work, and before the first of them.
std::string sound_unavailable();
