#include "sound/sound.h"

int32_t sound_open(const std::string&) { return 0; }
void sound_set_volume(int32_t, float) {}
void sound_play(int32_t) {}
void sound_pause(int32_t) {}
void sound_stop(int32_t) {}
int32_t sound_playing(int32_t) { return 0; }
double sound_length(int32_t) { return 0; }
double sound_elapsed(int32_t) { return 0; }
void sound_seek(int32_t, double) {}
void sound_close(int32_t) {}
void sound_set_midi_bank(const std::string&) {}
