// Single-producer single-consumer ring of stereo float frames. Indexes count frames
// from the start and never wrap, so "how much is there" is a plain difference. The
// consumer may jump its read index forward (to drop frames made stale by a seek).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorl::snd {

class StereoRing {
 public:
  explicit StereoRing(size_t frames_pow2) : cap_(frames_pow2), buf_(frames_pow2 * 2) {}

  size_t capacity() const { return cap_; }

  // Producer side.
  uint64_t write_index() const { return w_.load(std::memory_order_relaxed); }
  size_t space() const {
    return cap_ - static_cast<size_t>(w_.load(std::memory_order_relaxed) -
                                      r_.load(std::memory_order_acquire));
  }
  // The caller has checked space().
  void write(const float* src, size_t frames) {
    uint64_t w = w_.load(std::memory_order_relaxed);
    size_t at = static_cast<size_t>(w & (cap_ - 1));
    size_t first = std::min(frames, cap_ - at);
    std::memcpy(&buf_[at * 2], src, first * 2 * sizeof(float));
    if (first < frames) std::memcpy(&buf_[0], src + first * 2, (frames - first) * 2 * sizeof(float));
    w_.store(w + frames, std::memory_order_release);
  }

  // Consumer side.
  uint64_t published_write() const { return w_.load(std::memory_order_acquire); }
  uint64_t read_index() const { return r_.load(std::memory_order_relaxed); }
  const float* frame(uint64_t index) const { return &buf_[static_cast<size_t>(index & (cap_ - 1)) * 2]; }
  // Frames from `index` that lie in one piece of the buffer.
  size_t contiguous(uint64_t index) const { return cap_ - static_cast<size_t>(index & (cap_ - 1)); }
  void set_read(uint64_t index) { r_.store(index, std::memory_order_release); }

 private:
  size_t cap_;
  std::vector<float> buf_;
  alignas(64) std::atomic<uint64_t> w_{0};
  alignas(64) std::atomic<uint64_t> r_{0};
};

}  // namespace vorl::snd
