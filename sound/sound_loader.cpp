// The sound operations as the program links them: the first call loads the sound
// module and every call goes through its table. The module lies beside the executable
// in the build, and in lib/vorl/ beside the executable's bin/ in an install; either is
// looked for from the executable's real location, so a link to it anywhere works.
// Without the module there is no sound: opens give 0, and sound_unavailable says why.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "sound/module_api.h"
#include "sound/sound.h"

namespace {

const char kModule[] = "vorl-sound.so";

// Why the module could not be loaded, once that has been tried.
std::string missing;

const VorlSoundApi* load() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    missing = "Error: no sound: the program's own folder cannot be told";
    return nullptr;
  }
  std::string self(exe, static_cast<size_t>(n));
  const std::string folder = self.substr(0, self.find_last_of('/') + 1);
  const std::string beside = folder + kModule;
  const std::string installed = folder + VORL_SOUND_INSTALLED + "/" + kModule;
  std::string reason;
  for (const std::string& path : {beside, installed}) {
    if (access(path.c_str(), F_OK) != 0) continue;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      // There, but it does not load: a library it needs is missing.
      if (reason.empty()) reason = dlerror();
      continue;
    }
    auto entry = reinterpret_cast<const VorlSoundApi* (*)()>(dlsym(lib, VORL_SOUND_ENTRY));
    const VorlSoundApi* api = entry ? entry() : nullptr;
    if (api && api->version == kVorlSoundApiVersion && api->size == sizeof(VorlSoundApi)) return api;
    if (reason.empty()) reason = path + " belongs to another build of the program";
    dlclose(lib);
  }
  if (reason.empty()) reason = "the sound module is neither " + beside + " nor " + installed;
  missing = "Error: no sound: " + reason;
  return nullptr;
}

const VorlSoundApi* api() {
  static const VorlSoundApi* loaded = load();
  return loaded;
}

}  // namespace

std::string sound_unavailable() { return missing; }

// Without the module every operation does nothing and answers 0.
#define VORL_SOUND_FORWARD(name, result, params, args)  \
  result sound_##name params {                          \
    const VorlSoundApi* a = api();                      \
    return a ? a->name args : result();                 \
  }
VORL_SOUND_OPERATIONS(VORL_SOUND_FORWARD)
#undef VORL_SOUND_FORWARD
