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
    if (api && api->version == kVorlSoundApiVersion && api->size == sizeof(VorlSoundApi)) return api;
    dlclose(lib);
  }
  return nullptr;
}

const VorlSoundApi* api() {
  static const VorlSoundApi* loaded = load();
  return loaded;
}

}  // namespace

// Without the module every operation does nothing and answers 0.
#define VORL_SOUND_FORWARD(name, result, params, args)  \
  result sound_##name params {                          \
    const VorlSoundApi* a = api();                      \
    return a ? a->name args : result();                 \
  }
VORL_SOUND_OPERATIONS(VORL_SOUND_FORWARD)
#undef VORL_SOUND_FORWARD
