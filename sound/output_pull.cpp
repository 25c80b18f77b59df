#include "sound/output_pull.h"

#include <algorithm>

namespace vorl::snd {

int PullOutput::start(const Mixer& mixer) {
  mixer_ = mixer;
  return rate_;
}

// Opening and closing only follow the engine's view: the frames come when pulled.
bool PullOutput::open(int) {
  open_ = true;
  return true;
}

void PullOutput::close() { open_ = false; }

void PullOutput::pull_now(float* out, size_t frames) {
  if (!mixer_.mix) {
    std::fill(out, out + frames * 2, 0.0f);
    return;
  }
  mixer_.mix(out, frames);
}

void PullOutput::pull(float* out, size_t frames) {
  if (!mixer_.mix_when_decoded) {
    std::fill(out, out + frames * 2, 0.0f);
    return;
  }
  mixer_.mix_when_decoded(out, frames);
}

}  // namespace vorl::snd
