// The file extensions the AUDIOINFO target chooses from by the first input byte:
// every extension with a reader, a few in capitals, and one without a reader.
#pragma once

#include <array>
#include <cstddef>

#include "os/formats.h"

namespace vorlfuzz {

inline constexpr const char* kMoreExtensions[] = {"FLAC", "OGG", "WAV", "MP3", "M4A", "txt"};

inline constexpr size_t kTaggedCount = [] {
  size_t n = 0;
  for (const vorl::os::Format& f : vorl::os::kFormats) n += f.tags != vorl::os::Tags::none;
  return n;
}();

// The formats' order, which the corpus's first bytes stand for: a reader that comes
// into the table goes at the end of those with one.
inline constexpr auto kExtensions = [] {
  std::array<const char*, kTaggedCount + std::size(kMoreExtensions)> all{};
  size_t n = 0;
  for (const vorl::os::Format& f : vorl::os::kFormats) {
    if (f.tags != vorl::os::Tags::none) all[n++] = f.extension;
  }
  for (const char* more : kMoreExtensions) all[n++] = more;
  return all;
}();
inline constexpr size_t kExtensionCount = kExtensions.size();

}  // namespace vorlfuzz
