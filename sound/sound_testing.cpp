/*
 * Passes the test hooks on to the engine and swaps the engine's output for one the test controls.
 * The pull calls go through a pointer set once the engine has accepted a pull output; before that
 * they give silence.
 */
#include "sound/sound_testing.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "sound/engine.h"
#include "sound/output.h"
#include "sound/output_pull.h"

using namespace vorl::snd;

namespace {

// Owned by the engine, which lives to the end of the process.
PullOutput* g_pull = nullptr;

// The file behind the disk driver's device: set by the test, read by the worker.
std::mutex g_disk_mu;
std::string g_disk_file;

}  // namespace

void sound_testing_pull_mode(int rate) {
  auto out = std::make_unique<PullOutput>(rate);
  PullOutput* p = out.get();
  // p is taken beforehand because the move empties out; a refused output leaves g_pull unchanged.
  if (engine_use_output(std::move(out))) g_pull = p;
}

void sound_testing_pull(float* out, size_t frames) {
  if (!g_pull) {
    std::fill(out, out + frames * 2, 0.0f);
    return;
  }
  g_pull->pull(out, frames);
}

void sound_testing_pull_now(float* out, size_t frames) {
  if (!g_pull) {
    std::fill(out, out + frames * 2, 0.0f);
    return;
  }
  g_pull->pull_now(out, frames);
}

void sound_testing_settle() { engine_wait_worker_idle(); }

void sound_testing_when_seek_shown(void (*hook)()) { engine_on_seek_shown(hook); }

int sound_testing_output_rate() { return engine_output_rate(); }

int sound_testing_live_sounds() { return engine_live_sounds(); }

bool sound_testing_output_closed() { return engine_output_closed(); }

void sound_testing_disk_as_device(const char* file) {
  {
    std::lock_guard lk(g_disk_mu);
    g_disk_file = file;
  }
  // The initialiser runs at the first call, and later calls only change the name. The lock above
  // has ended by then, as the callback locks the same non-recursive mutex.
  static const bool installed = [] {
    SdlTarget target;
    target.driver = "disk";
    target.device = [] {
      std::lock_guard lk(g_disk_mu);
      return g_disk_file;
    };
    return engine_use_output(sdl_output(std::move(target)));
  }();
  (void)installed;
}
