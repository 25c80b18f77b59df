// Small valid tracker modules of the three formats the sound layer's own fixtures do
// not build: one looped sine sample, a note on the first row, sixteen rows, then the
// end of the song.
#pragma once

#include <cstdint>
#include <vector>

namespace sweeps {

std::vector<uint8_t> make_xm();
std::vector<uint8_t> make_s3m();
std::vector<uint8_t> make_it();

}  // namespace sweeps
