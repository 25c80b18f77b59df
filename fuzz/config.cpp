// The configuration step on an arbitrary "vorl.conf", found through XDG_CONFIG_HOME
// in a folder of the process's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "player/config.h"
#include "player/error.h"
#include "player/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = vorlfuzz::ProcessDir::path();
  vorlfuzz::write_file(dir + "/vorl.conf", data, size);
  vorlfuzz::ScopedEnv config_home("XDG_CONFIG_HOME", dir);

  vorl::Player p;
  try {
    vorlfuzz::SilentStdout quiet;  // "Config not understood:" lines
    vorl::CONFIGSTEP(p);
  } catch (const vorl::RuntimeError&) {
    // An "&H", "&O" or "&B" value beyond 64 bits ends the run through the error
    // handler by design.
  }
  if (!(p.VOLUME >= 0 && p.VOLUME <= 1) || p.MAXWIDTH < 0) std::abort();
  if (p.REPEAT != 0 && p.REPEAT != -1 && p.REPEAT != 1) std::abort();
  return 0;
}
