// The worker's pure steps from a decoder's samples to the mix's stereo: damaged values
// kept in bounds, then every channel folded into the left and right by its place.
#pragma once

#include <cstddef>
#include <vector>

#include "sound/decoder.h"

namespace vorl::snd {

// Keeps `n` samples within +-64: what is not a number becomes 0, anything larger
// (infinities too) the bound with its sign. Samples within the bound stay as they are.
void keep_finite(float* s, size_t n);

// Per channel of `layout`: its share of the left, then of the right output.
std::vector<float> fold_for(const std::vector<Speaker>& layout);
// Whether a fold of two channels leaves them as they are.
bool is_plain_stereo(const std::vector<float>& fold);
// `frames` frames of `ch` interleaved channels from `in`, folded by `fold` into
// interleaved stereo in `out`. One channel goes to both sides as it is.
void to_stereo(const float* in, float* out, size_t frames, int ch, const std::vector<float>& fold);

}  // namespace vorl::snd
