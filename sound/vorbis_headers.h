// The look at an Ogg Vorbis file's setup headers that comes before libvorbis sees them.
// libvorbis 1.3.7 divides by a codebook's dimension while decoding, and a book it
// failed to set up (codeword lengths that make no complete prefix code) stays behind
// zeroed, with dimension 0, when the decoder is set up again: a crash of the whole
// process. A dimension of 0 in the header also has it count lookup values for ever.
// So every setup header is read here first, far enough to check each codebook, and a
// stream with a book libvorbis cannot take is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorl::snd {

// One logical stream of a (possibly chained) Ogg file: the offset its pages start at and
// its serial number, all 32 bits of it as the page headers carry it.
struct OggLink {
  int64_t offset = 0;
  uint32_t serial = 0;
};

// Whether the setup header of every link is found and every codebook in it is one that
// libvorbis can take. The file is read through a handle of its own.
bool setup_headers_are_sound(const std::string& path, const std::vector<OggLink>& links);

// The codebooks of one setup header packet (the third packet of a Vorbis stream).
bool codebooks_are_sound(const std::vector<uint8_t>& packet);

}  // namespace vorl::snd
