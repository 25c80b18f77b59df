// MOD, XM, S3M and IT through libxmp, rendered at the output rate. libxmp plays frame
// by frame (a tick of the tracker), each frame's length known, so the end is found to
// the frame and no padding leaks into the sound.
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// Module players narrow the mix of MOD's fixed Amiga panning, where channel 1 is hard
// left and channel 2 hard right, as xmp itself plays it (libxmp 4.5 starts at full
// separation). XM, S3M and IT set their own pans, which trackers play as written.
constexpr int kAmigaSeparation = 70;
constexpr int kWrittenSeparation = 100;

bool at(const std::vector<unsigned char>& b, size_t off, const char* magic) {
  size_t n = std::strlen(magic);
  return b.size() >= off + n && std::memcmp(b.data() + off, magic, n) == 0;
}

bool sets_its_own_pans(const std::vector<unsigned char>& b) {
  return at(b, 0, "Extended Module: ") || at(b, 44, "SCRM") || at(b, 0, "IMPM");
}

// A song ends on whatever its last tick held; trackers' renderers fade that out over a
// few tens of milliseconds rather than stop on a step.
constexpr double kEndFadeSeconds = 0.03;

bool start_player(xmp_context ctx, int rate, int separation) {
  if (xmp_start_player(ctx, rate, 0) != 0) return false;
  xmp_set_player(ctx, XMP_PLAYER_MIX, separation);
  return true;
}

class XmpDecoder final : public Decoder {
 public:
  // `module` has its player started.
  XmpDecoder(XmpModule module, int rate, int separation)
      : module_(std::move(module)),
        ctx_(module_.get()),
        separation_(separation),
        fade_frames_(static_cast<size_t>(std::lround(kEndFadeSeconds * rate))) {
    rate_ = rate;
    synthesised_ = true;
    channels_ = 2;
    xmp_frame_info fi{};
    xmp_get_frame_info(ctx_, &fi);
    if (fi.total_time > 0) length_.store(static_cast<int64_t>(fi.total_time) * rate / 1000);
  }
  ~XmpDecoder() override { xmp_end_player(ctx_); }

  // The last frames rendered are held back until the song has gone on past them, so
  // that the end's fade can still be put on them.
  size_t read(float* out, size_t frames) override {
    size_t done = 0;
    while (done < frames) {
      if (!ended_ && held() <= fade_frames_) {
        if (next_frame()) {
          hold(frame_, frame_frames_);
        } else {
          fade_out_held();
        }
        continue;
      }
      size_t n = std::min(frames - done, ended_ ? held() : held() - fade_frames_);
      if (n == 0) break;
      std::copy_n(held_.begin() + static_cast<long>(head_ * 2), n * 2, out + done * 2);
      head_ += n;
      done += n;
    }
    if (head_ == held_.size() / 2 || head_ >= 8192) {
      held_.erase(held_.begin(), held_.begin() + static_cast<long>(head_ * 2));
      head_ = 0;
    }
    return done;
  }

  // libxmp seeks to the start of an order position; the rest of the way is rendered
  // and dropped. The player is started afresh first: a seek within the order it is
  // already playing would otherwise not move it at all.
  bool seek(int64_t frame) override {
    double target_ms = static_cast<double>(frame) * 1000.0 / rate_;
    xmp_end_player(ctx_);
    if (!start_player(ctx_, rate_, separation_)) return false;
    ended_ = false;
    held_.clear();
    head_ = 0;
    xmp_seek_time(ctx_, static_cast<int>(target_ms));
    // Bounded: an order plays for minutes at most.
    for (long guard = 0; guard < 1000000; ++guard) {
      if (!next_frame()) {
        fade_out_held();
        return true;
      }
      double end_ms = last_time_ms_;
      double start_ms = end_ms - static_cast<double>(frame_frames_) * 1000.0 / rate_;
      if (end_ms <= target_ms) continue;
      double skip = std::max(0.0, (target_ms - start_ms) * rate_ / 1000.0);
      size_t from = std::min(frame_frames_, static_cast<size_t>(std::llround(skip)));
      hold(frame_ + from * 2, frame_frames_ - from);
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
    last_time_ms_ = fi.time;
    return true;
  }

  size_t held() const { return held_.size() / 2 - head_; }

  void hold(const int16_t* src, size_t frames) {
    size_t at = held_.size();
    held_.resize(at + frames * 2);
    float* dst = held_.data() + at;
    for (size_t i = 0; i < frames * 2; ++i) dst[i] = src[i] * (1.0f / 32768.0f);
  }

  // Down to nothing at the song's last frame, over the fade's length (or all there is).
  void fade_out_held() {
    size_t n = std::min(held(), fade_frames_);
    float* tail = held_.data() + held_.size() - n * 2;
    for (size_t i = 0; i < n; ++i) {
      float gain = static_cast<float>(0.5 + 0.5 * std::cos(M_PI * static_cast<double>(i + 1) / static_cast<double>(n)));
      tail[2 * i] *= gain;
      tail[2 * i + 1] *= gain;
    }
  }

  XmpModule module_;
  xmp_context ctx_;
  const int separation_;
  const size_t fade_frames_;
  const int16_t* frame_ = nullptr;  // libxmp's, until the next frame is played
  size_t frame_frames_ = 0;
  std::vector<float> held_;  // rendered stereo frames, from `head_` on not yet read
  size_t head_ = 0;
  double last_time_ms_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> open_xmp(const std::string& path, int out_rate) {
  // libxmp renders at 8 to 48 kHz; above that the engine converts the rate.
  out_rate = std::clamp(out_rate, 8000, 48000);
  const std::optional<std::string> bytes = os::read_regular(path, kMaxModuleBytes);
  if (!bytes || bytes->empty()) return nullptr;
  std::vector<unsigned char> data(bytes->begin(), bytes->end());
  const bool own_pans = sets_its_own_pans(data);
  // libxmp 4.5 reading from memory counts the end as reached once the last byte has been
  // read, where a file is at its end only when a read goes past it: the last points of
  // a compressed IT sample that ends with the file would be lost. A zero byte after the
  // file's own is given with them. Not to MOD's loader, which tells some variants apart
  // by the file's exact size.
  data.push_back(0);
  const long size = static_cast<long>(data.size()) - (own_pans ? 0 : 1);
  XmpContext ctx(xmp_create_context());
  if (!ctx) return nullptr;
  if (xmp_load_module_from_memory(ctx.get(), data.data(), size) != 0) return nullptr;
  XmpModule module(ctx.release());
  const int separation = own_pans ? kWrittenSeparation : kAmigaSeparation;
  if (!start_player(module.get(), out_rate, separation)) return nullptr;
  return std::make_unique<XmpDecoder>(std::move(module), out_rate, separation);
}

}  // namespace vorl::snd
