// Damaged copies of a valid file, each fully decided by its seed, so a failing case
// can be made again from its number alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sweeps {

struct Variant {
  std::vector<uint8_t> bytes;
  std::string extension;  // without the dot; "" for none
  std::string how;        // what was done, for the failure message
};

// `header` is how many bytes at the start hold the file's own description; half the
// damage lands there, where a decoder trusts the file most. `extensions` are the names
// a file may wrongly carry; the first is the right one.
Variant damage(const std::vector<uint8_t>& valid, size_t header, const std::vector<std::string>& extensions,
               uint32_t seed);

}  // namespace sweeps
