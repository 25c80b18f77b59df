// An output that no device drives: its owner pulls the mixed frames itself, as fast as
// the decoders go, and sees exactly what a device would have played.
#pragma once

#include <cstddef>

#include "sound/output.h"

namespace vorl::snd {

class PullOutput final : public Output {
 public:
  explicit PullOutput(int rate) : rate_(rate) {}

  // Mixes `frames` stereo frames into `out` once the decoders have them (silence before
  // the engine has started). Called from the owner's thread.
  void pull(float* out, size_t frames);
  // Mixes what there is now, as a device's callback does.
  void pull_now(float* out, size_t frames);

  int start(const Mixer& mixer) override;
  // The owner reads the frames at the rate it chose.
  bool takes_any_rate() const override { return false; }
  bool open(int rate) override;
  void close() override;
  bool is_open() const override { return open_; }
  bool closes_when_silent() const override { return true; }

 private:
  const int rate_;
  Mixer mixer_{};
  bool open_ = false;
};

}  // namespace vorl::snd
