// The mixing engine behind the sound operations: voices, the decoding worker and the
// audio output.
#pragma once

#include <cstdint>
#include <string>

namespace vorl::snd {

int32_t engine_open(const std::string& path);
void engine_set_volume(int32_t h, float volume);
void engine_play(int32_t h);
void engine_pause(int32_t h);
void engine_stop(int32_t h);
bool engine_playing(int32_t h);
double engine_length(int32_t h);
double engine_elapsed(int32_t h);
void engine_seek(int32_t h, double seconds);
void engine_close(int32_t h);
void engine_set_midi_bank(const std::string& path);

}  // namespace vorl::snd
