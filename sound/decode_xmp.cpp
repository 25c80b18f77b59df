// MOD, XM, S3M and IT through libxmp, rendered at the output rate. libxmp plays frame
// by frame (a tick of the tracker), each frame's length known, so the end is found to
// the frame and no padding leaks into the sound.
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "os/file.h"
#include "sound/decoder.h"

namespace vorl::snd {
namespace {

constexpr size_t kMaxModuleBytes = 256L * 1024 * 1024;

// A context (xmp_context is a char pointer) with no module in it, and one holding a
// loaded module, which is released before the context goes.
using XmpContext = os::Owned<char, xmp_free_context>;
void release_module(xmp_context ctx) {
  xmp_release_module(ctx);
  xmp_free_context(ctx);
}
using XmpModule = os::Owned<char, release_module>;

// The player at libxmp's usual stereo separation, as xmp itself plays: libxmp 4.5
// starts at 100, where a MOD's channel 1 is heard in the left ear only.
constexpr int kStereoSeparation = 70;

bool start_player(xmp_context ctx, int rate) {
  if (xmp_start_player(ctx, rate, 0) != 0) return false;
  xmp_set_player(ctx, XMP_PLAYER_MIX, kStereoSeparation);
  return true;
}

class XmpDecoder final : public Decoder {
 public:
  // `module` has its player started.
  XmpDecoder(XmpModule module, int rate) : module_(std::move(module)), ctx_(module_.get()) {
    rate_ = rate;
    synthesised_ = true;
    channels_ = 2;
    xmp_frame_info fi{};
    xmp_get_frame_info(ctx_, &fi);
    if (fi.total_time > 0) length_.store(static_cast<int64_t>(fi.total_time) * rate / 1000);
  }
  ~XmpDecoder() override { xmp_end_player(ctx_); }

  size_t read(float* out, size_t frames) override {
    size_t done = 0;
    while (done < frames) {
      if (left_ == 0 && !next_frame()) break;
      size_t n = std::min(frames - done, left_);
      const int16_t* src = frame_ + (frame_frames_ - left_) * 2;
      for (size_t i = 0; i < n * 2; ++i) out[done * 2 + i] = src[i] * (1.0f / 32768.0f);
      done += n;
      left_ -= n;
    }
    return done;
  }

  // libxmp seeks to the start of an order position; the rest of the way is rendered
  // and dropped. The player is started afresh first: a seek within the order it is
  // already playing would otherwise not move it at all.
  bool seek(int64_t frame) override {
    double target_ms = static_cast<double>(frame) * 1000.0 / rate_;
    xmp_end_player(ctx_);
    if (!start_player(ctx_, rate_)) return false;
    ended_ = false;
    left_ = 0;
    xmp_seek_time(ctx_, static_cast<int>(target_ms));
    // Bounded: an order plays for minutes at most.
    for (long guard = 0; guard < 1000000; ++guard) {
      if (!next_frame()) return true;
      double end_ms = last_time_ms_;
      double start_ms = end_ms - static_cast<double>(frame_frames_) * 1000.0 / rate_;
      if (end_ms <= target_ms) continue;
      double skip = std::max(0.0, (target_ms - start_ms) * rate_ / 1000.0);
      left_ = frame_frames_ - std::min(frame_frames_, static_cast<size_t>(std::llround(skip)));
      return true;
    }
    return true;
  }

 private:
  bool next_frame() {
    if (ended_) return false;
    xmp_frame_info fi{};
    if (xmp_play_frame(ctx_) != 0) {
      ended_ = true;
      return false;
    }
    xmp_get_frame_info(ctx_, &fi);
    if (fi.loop_count > 0 || fi.buffer_size <= 0 || !fi.buffer) {
      ended_ = true;
      return false;
    }
    frame_ = static_cast<const int16_t*>(fi.buffer);
    frame_frames_ = static_cast<size_t>(fi.buffer_size) / 4;
    left_ = frame_frames_;
    last_time_ms_ = fi.time;
    return left_ > 0;
  }

  XmpModule module_;
  xmp_context ctx_;
  const int16_t* frame_ = nullptr;
  size_t frame_frames_ = 0;
  size_t left_ = 0;
  double last_time_ms_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> open_xmp(const std::string& path, int out_rate) {
  // libxmp renders at 8 to 48 kHz; above that the engine converts the rate.
  out_rate = std::clamp(out_rate, 8000, 48000);
  const std::optional<std::string> data = os::read_regular(path, kMaxModuleBytes);
  if (!data || data->empty()) return nullptr;
  XmpContext ctx(xmp_create_context());
  if (!ctx) return nullptr;
  if (xmp_load_module_from_memory(ctx.get(), data->data(), static_cast<long>(data->size())) != 0) return nullptr;
  XmpModule module(ctx.release());
  if (!start_player(module.get(), out_rate)) return nullptr;
  return std::make_unique<XmpDecoder>(std::move(module), out_rate);
}

}  // namespace vorl::snd
