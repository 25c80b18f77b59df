// The one place where the libraries are told to keep quiet: nothing of theirs may
// reach the terminal, where the status lines are drawn over in place.
//
// Of the decoders' libraries only FluidSynth (and glib beneath it) has log hooks.
// libmpg123 has none to set once: each handle is opened with MPG123_QUIET instead.
// libsndfile keeps its log in a buffer of each file's own, libvorbisfile never prints,
// and libxmp prints only when built for debugging. On the output side ALSA writes
// "ALSA lib ..." lines to stderr through its error handler, and SDL logs through its
// output function.
#include <SDL.h>
#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <glib.h>

#include <mutex>

#include "sound/decoder.h"

namespace vorl::snd {
namespace {

void quiet_fluid(int, const char*, void*) {}
void quiet_glib(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_sdl(void*, int, SDL_LogPriority, const char*) {}

}  // namespace

void silence_library_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, quiet_fluid, nullptr);
    g_log_set_default_handler(quiet_glib, nullptr);
    snd_lib_error_set_handler(quiet_alsa);
    SDL_LogSetOutputFunction(quiet_sdl, nullptr);
  });
}

}  // namespace vorl::snd
