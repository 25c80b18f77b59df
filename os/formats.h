// What the program knows of a file by its extension, said once: whether the folder walk
// takes it, which tag reader reads its title and artist, and which decoder plays it
// when its first bytes say nothing that the sound layer knows. The walk, the tag
// readers, the sound layer's probe and the fuzz seeds all read this one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorl::os {

// The tag reader of a format.
enum class Tags : uint8_t { none, flac, ogg, wav, aiff, mp3, mp4, mod, xm, s3m, it, midi };

// The decoder that plays a format chosen by its extension. `never`: a file of this
// extension is not opened, whatever it holds.
enum class Decoding : uint8_t { sndfile, mpeg, module, midi, never };

struct Format {
  const char* extension;  // lower case, without the dot
  bool walk;              // the folder walk adds files of this extension
  Tags tags;
  Decoding decoder;
};

// The formats with a tag reader come first, in this order (the fuzz target's input
// chooses among them by position).
inline constexpr Format kFormats[] = {
    {"flac", true, Tags::flac, Decoding::sndfile},
    {"ogg", true, Tags::ogg, Decoding::sndfile},  // Vorbis is told apart by its bytes
    {"wav", true, Tags::wav, Decoding::sndfile},
    {"aiff", true, Tags::aiff, Decoding::sndfile},
    {"aifc", true, Tags::aiff, Decoding::sndfile},
    {"mp3", true, Tags::mp3, Decoding::mpeg},
    {"mp4", true, Tags::mp4, Decoding::never},
    {"m4a", true, Tags::mp4, Decoding::never},
    {"mod", true, Tags::mod, Decoding::module},
    {"xm", true, Tags::xm, Decoding::module},
    {"s3m", true, Tags::s3m, Decoding::module},
    {"it", true, Tags::it, Decoding::module},
    {"mid", true, Tags::midi, Decoding::midi},
    {"midi", true, Tags::midi, Decoding::midi},
    {"rmi", true, Tags::midi, Decoding::midi},
    {"kar", true, Tags::midi, Decoding::midi},
    // Played when named, but neither walked nor tagged.
    {"mp2", false, Tags::none, Decoding::mpeg},
    {"mp1", false, Tags::none, Decoding::mpeg},
    {"mpga", false, Tags::none, Decoding::mpeg},
};

// The format of a lower-case extension, or null for one the table does not know (the
// sound layer then leaves the file to libsndfile, which knows its own formats and
// refuses the rest).
constexpr const Format* format_of(std::string_view extension) {
  for (const Format& f : kFormats) {
    if (extension == f.extension) return &f;
  }
  return nullptr;
}

}  // namespace vorl::os
