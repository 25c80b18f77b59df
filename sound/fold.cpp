#include "sound/fold.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorl::snd {

// A damaged float file decodes to anything. What is not a number would spread through
// the resampler and the mix and reach the device as full-scale noise; huge values
// would overflow in the resampler's filter. Real audio never comes near the bound.
// The look runs over every sample the worker makes, so it is done on the bits, which
// the compiler does many at a time: magnitudes above the bound (infinities and what is
// not a number included) have larger bit patterns than the bound's. Only a step that
// has such a sample is gone over again.
void keep_finite(float* s, size_t n) {
  constexpr uint32_t kBound = 0x42800000;  // 64.0f
  uint32_t over = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &s[i], sizeof bits);
    over |= static_cast<uint32_t>((bits & 0x7FFFFFFFu) > kBound);
  }
  if (!over) return;
  for (size_t i = 0; i < n; ++i) {
    if (!(std::fabs(s[i]) <= 64.0f)) s[i] = std::isnan(s[i]) ? 0.0f : std::copysign(64.0f, s[i]);
  }
}

// The share of each channel in the left and right output, by where it is meant to be
// heard: the front to its side, the centre to both at -3 dB, the back and side channels
// to their side at -3 dB, the LFE left out (what it carries is mostly in the others).
// Scaled so that full scale on every channel at once does not clip. Mono stays at its
// level in both ears; stereo is untouched.
std::vector<float> fold_for(const std::vector<Speaker>& layout) {
  constexpr float kMinus3dB = 0.70710678f;
  const size_t n = layout.size();
  std::vector<float> f(2 * n, 0.0f);
  if (n == 1) {
    f[0] = f[1] = 1.0f;
    return f;
  }
  for (size_t c = 0; c < n; ++c) {
    float& l = f[2 * c];
    float& r = f[2 * c + 1];
    switch (layout[c]) {
      case Speaker::front_left:
      case Speaker::front_left_center: l = 1.0f; break;
      case Speaker::front_right:
      case Speaker::front_right_center: r = 1.0f; break;
      case Speaker::back_left:
      case Speaker::side_left: l = kMinus3dB; break;
      case Speaker::back_right:
      case Speaker::side_right: r = kMinus3dB; break;
      case Speaker::lfe: break;
      case Speaker::mono:
      case Speaker::front_center:
      case Speaker::back_center:
      case Speaker::top: l = r = kMinus3dB; break;
      case Speaker::unknown:
        // Taken as pairs, left then right.
        (c % 2 == 0 ? l : r) = kMinus3dB;
        break;
    }
  }
  float left = 0, right = 0;
  for (size_t c = 0; c < n; ++c) {
    left += f[2 * c];
    right += f[2 * c + 1];
  }
  float most = std::max(left, right);
  if (most > 1.0f) {
    for (float& x : f) x /= most;
  }
  return f;
}

bool is_plain_stereo(const std::vector<float>& fold) {
  return fold.size() == 4 && fold[0] == 1.0f && fold[1] == 0.0f && fold[2] == 0.0f && fold[3] == 1.0f;
}

void to_stereo(const float* in, float* out, size_t frames, int ch, const std::vector<float>& fold) {
  if (ch == 1) {
    for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    return;
  }
  for (size_t i = 0; i < frames; ++i) {
    float l = 0, r = 0;
    const float* frame = in + i * static_cast<size_t>(ch);
    for (int c = 0; c < ch; ++c) {
      l += frame[c] * fold[2 * static_cast<size_t>(c)];
      r += frame[c] * fold[2 * static_cast<size_t>(c) + 1];
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
}

}  // namespace vorl::snd
