// Small valid tracker modules of the three formats besides MOD: one looped sine sample,
// a note on the first row, sixteen rows at speed 6, tempo 125 (1.92 s), then the end of
// the song.
#pragma once

#include <cstdint>
#include <vector>

namespace fixtures {

// `sample_pan` is the sample's own pan, from 0 (hard left) to 255.
std::vector<uint8_t> make_xm(int sample_pan = 128);
std::vector<uint8_t> make_s3m();

struct ItModule {
  int channel_pan = 32;     // the first channel's, from 0 (hard left) to 64
  bool compressed = false;  // the sample stored with IT's own compression
};
// The sample's data is the file's last bytes.
std::vector<uint8_t> make_it(const ItModule& it = {});

}  // namespace fixtures
