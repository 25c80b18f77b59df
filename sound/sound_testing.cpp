#include "sound/sound_testing.h"

#include <algorithm>
#include <memory>

#include "sound/engine.h"
#include "sound/output_pull.h"

using namespace vorl::snd;

namespace {

// Owned by the engine, which lives to the end of the process.
PullOutput* g_pull = nullptr;

}  // namespace

void sound_testing_pull_mode(int rate) {
  auto out = std::make_unique<PullOutput>(rate);
  PullOutput* p = out.get();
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

int sound_testing_output_rate() { return engine_output_rate(); }

int sound_testing_live_sounds() { return engine_live_sounds(); }
