/*
 * Picks a tag reader by the path's extension and holds the text and number helpers that readers
 * share. AUDIOINFO gets the format from os::format_of, reader_of maps its tag kind to a function,
 * and that function works directly on the caller's strings.
 */
#include "tags/tags.h"

#include "os/formats.h"

namespace vorl {

namespace {

using Reader = void (*)(const std::string&, std::string&, std::string&);

Reader reader_of(os::Tags tags) {
  switch (tags) {
    // Leaves the switch for the null return, which AUDIOINFO tests before calling.
    case os::Tags::none: break;
    case os::Tags::flac: return FLACINFO;
    case os::Tags::ogg: return OGGINFO;
    case os::Tags::wav: return WAVINFO;
    case os::Tags::aiff: return AIFFINFO;
    case os::Tags::mp3: return MP3INFO;
    case os::Tags::mp4: return MP4INFO;
    case os::Tags::mod: return MODINFO;
    case os::Tags::xm: return XMINFO;
    case os::Tags::s3m: return S3MINFO;
    case os::Tags::it: return ITINFO;
    case os::Tags::midi: return MIDIINFO;
  }
  return nullptr;
}

}  // namespace

void AUDIOINFO(const std::string& path, std::string& artist, std::string& title) {
  // The extension is taken after the last "." of the whole path; a dot in a folder
  // name leaves a separator in it, so it never matches a reader.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const os::Format* format = os::format_of(extension);
  if (format == nullptr) return;
  if (const Reader reader = reader_of(format->tags)) reader(path, artist, title);
}

std::string CLEANSTRING(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    // Without the cast, bytes from 128 up would be negative where char is signed, and UTF-8
    // letters would be dropped.
    if (static_cast<unsigned char>(c) >= 32) kept.push_back(c);
  }
  size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  size_t last = kept.find_last_not_of(' ');
  return kept.substr(first, last - first + 1);
}

int32_t READLE32(const std::string& text, int32_t position) {
  // The sum is made in 64 bits so that a position near INT32_MAX cannot overflow. In a 4-byte text
  // only position 1 passes.
  if (position < 1 || static_cast<int64_t>(position) + 3 > static_cast<int64_t>(text.size())) {
    return -1;
  }
  size_t i = static_cast<size_t>(position) - 1;
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(text[i + k]);
  return static_cast<int32_t>(v);
}

int32_t READBE32(const std::string& text) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    // A short text is filled up on the right: bytes 01 02 give 0x01020000.
    v = (v << 8) | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
  }
  return static_cast<int32_t>(v);
}

}  // namespace vorl
