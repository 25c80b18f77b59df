// The channel orders that formats define when a file does not say more.
#include <vector>

#include "sound/decoder.h"

namespace vorl::snd {
namespace {

// Plain tables: read at process end too, by a worker still running, after the objects
// with destructors are gone.
using S = Speaker;
constexpr Speaker kStandard[9][8] = {
    {},
    {S::mono},
    {S::front_left, S::front_right},
    {S::front_left, S::front_right, S::front_center},
    {S::front_left, S::front_right, S::back_left, S::back_right},
    {S::front_left, S::front_right, S::front_center, S::back_left, S::back_right},
    {S::front_left, S::front_right, S::front_center, S::lfe, S::back_left, S::back_right},
    {S::front_left, S::front_right, S::front_center, S::lfe, S::back_center, S::side_left, S::side_right},
    {S::front_left, S::front_right, S::front_center, S::lfe, S::back_left, S::back_right, S::side_left,
     S::side_right},
};
constexpr Speaker kVorbis[9][8] = {
    {},
    {S::mono},
    {S::front_left, S::front_right},
    {S::front_left, S::front_center, S::front_right},
    {S::front_left, S::front_right, S::back_left, S::back_right},
    {S::front_left, S::front_center, S::front_right, S::back_left, S::back_right},
    {S::front_left, S::front_center, S::front_right, S::back_left, S::back_right, S::lfe},
    {S::front_left, S::front_center, S::front_right, S::side_left, S::side_right, S::back_center, S::lfe},
    {S::front_left, S::front_center, S::front_right, S::side_left, S::side_right, S::back_left, S::back_right,
     S::lfe},
};

}  // namespace

std::vector<Speaker> standard_layout(int channels) {
  if (channels <= 0) return {};
  std::vector<Speaker> l(static_cast<size_t>(channels), S::unknown);
  const Speaker* order = kStandard[channels <= 8 ? channels : 8];
  for (int c = 0; c < channels && c < 8; ++c) l[static_cast<size_t>(c)] = order[c];
  return l;
}

std::vector<Speaker> vorbis_layout(int channels) {
  if (channels <= 0) return {};
  std::vector<Speaker> l(static_cast<size_t>(channels), S::unknown);
  // Above eight the order is the application's: nothing is known.
  if (channels > 8) return l;
  for (int c = 0; c < channels; ++c) l[static_cast<size_t>(c)] = kVorbis[channels][c];
  return l;
}

}  // namespace vorl::snd
