#include "sound/sound.h"

#include "sound/engine.h"

using namespace vorl::snd;

int32_t sound_open(const std::string& path) { return engine_open(path); }
void sound_set_volume(int32_t handle, float volume) { engine_set_volume(handle, volume); }
void sound_play(int32_t handle) { engine_play(handle); }
void sound_pause(int32_t handle) { engine_pause(handle); }
void sound_stop(int32_t handle) { engine_stop(handle); }
int32_t sound_playing(int32_t handle) { return engine_playing(handle) ? -1 : 0; }
double sound_length(int32_t handle) { return engine_length(handle); }
double sound_elapsed(int32_t handle) { return engine_elapsed(handle); }
void sound_seek(int32_t handle, double seconds) { engine_seek(handle, seconds); }
void sound_close(int32_t handle) { engine_close(handle); }
void sound_set_midi_bank(const std::string& path) { engine_set_midi_bank(path); }
