// The sound operations as the program links them: the first call loads the sound
// module (beside the executable, else where the build put it) and every call goes
// through its table. Without the module there is no sound: opens give 0.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "sound/module_api.h"
#include "sound/sound.h"

namespace {

const VorlSoundApi* load() {
  std::string beside;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string self(exe, static_cast<size_t>(n));
    beside = self.substr(0, self.find_last_of('/') + 1) + "vorl-sound.so";
  }
  for (const std::string& path : {beside, std::string(VORL_SOUND_MODULE)}) {
    if (path.empty()) continue;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) continue;
    auto entry = reinterpret_cast<const VorlSoundApi* (*)()>(dlsym(lib, VORL_SOUND_ENTRY));
    const VorlSoundApi* api = entry ? entry() : nullptr;
    if (api && api->version == kVorlSoundApiVersion) return api;
    dlclose(lib);
  }
  return nullptr;
}

const VorlSoundApi* api() {
  static const VorlSoundApi* loaded = load();
  return loaded;
}

}  // namespace

int32_t sound_open(const std::string& path) { return api() ? api()->open(path) : 0; }
void sound_set_volume(int32_t handle, float volume) {
  if (api()) api()->set_volume(handle, volume);
}
void sound_play(int32_t handle) {
  if (api()) api()->play(handle);
}
void sound_pause(int32_t handle) {
  if (api()) api()->pause(handle);
}
void sound_stop(int32_t handle) {
  if (api()) api()->stop(handle);
}
int32_t sound_playing(int32_t handle) { return api() && api()->playing(handle) ? -1 : 0; }
double sound_length(int32_t handle) { return api() ? api()->length(handle) : 0.0; }
double sound_elapsed(int32_t handle) { return api() ? api()->elapsed(handle) : 0.0; }
void sound_seek(int32_t handle, double seconds) {
  if (api()) api()->seek(handle, seconds);
}
void sound_close(int32_t handle) {
  if (api()) api()->close(handle);
}
void sound_set_midi_bank(const std::string& path) {
  if (api()) api()->set_midi_bank(path);
}
