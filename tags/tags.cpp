#include "tags/tags.h"

namespace vorl {

namespace {

using Reader = void (*)(const std::string&, std::string&, std::string&);

struct ReaderEntry {
  const char* extension;
  Reader reader;
};

constexpr ReaderEntry kReaders[] = {
    {"flac", FLACINFO}, {"ogg", OGGINFO},   {"wav", WAVINFO},   {"aiff", AIFFINFO},
    {"aifc", AIFFINFO}, {"mp3", MP3INFO},   {"mp4", MP4INFO},   {"m4a", MP4INFO},
    {"mod", MODINFO},   {"xm", XMINFO},     {"s3m", S3MINFO},   {"it", ITINFO},
    {"mid", MIDIINFO},  {"midi", MIDIINFO}, {"rmi", MIDIINFO},  {"kar", MIDIINFO},
};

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
  for (const ReaderEntry& entry : kReaders) {
    if (extension == entry.extension) {
      entry.reader(path, artist, title);
      return;
    }
  }
}

std::string CLEANSTRING(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 32) kept.push_back(c);
  }
  size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  size_t last = kept.find_last_not_of(' ');
  return kept.substr(first, last - first + 1);
}

int32_t READLE32(const std::string& text, int32_t position) {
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
    v = (v << 8) | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
  }
  return static_cast<int32_t>(v);
}

}  // namespace vorl
