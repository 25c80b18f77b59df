// The table of sound operations that the loadable sound module hands to the program.
// The program links only a small loader (sound_loader.cpp): the audio libraries, with
// their dozens of shared libraries behind SDL, are mapped only when the player first
// uses sound, so a remote control starts without them.
#pragma once

#include <cstdint>
#include <string>

struct VorlSoundApi {
  int version;
  int32_t (*open)(const std::string& path);
  void (*set_volume)(int32_t handle, float volume);
  void (*play)(int32_t handle);
  void (*pause)(int32_t handle);
  void (*stop)(int32_t handle);
  bool (*playing)(int32_t handle);
  double (*length)(int32_t handle);
  double (*elapsed)(int32_t handle);
  void (*seek)(int32_t handle, double seconds);
  void (*close)(int32_t handle);
  void (*set_midi_bank)(const std::string& path);
};

constexpr int kVorlSoundApiVersion = 1;
#define VORL_SOUND_ENTRY "vorl_sound_api"
