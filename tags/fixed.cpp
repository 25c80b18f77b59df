// Readers that take their texts from fixed positions (ID3v1, tracker song titles) or
// from the first place where a byte signature occurs in the file's first kilobytes
// (MP4 metadata items, MIDI text events). Each reads once and closes the file before
// it looks at the bytes.
#include "tags/tag_file.h"
#include "tags/tags.h"

namespace vorl {

namespace {

// The song title of a tracker module: no signature is tested, the extension alone
// chose the reader; the artist is never touched.
void tracker_title(const std::string& path, std::string& title, uint64_t minimum,
                   uint64_t offset, uint64_t count) {
  TagFile file;
  if (!tag_open(path, file)) return;
  if (file.length < minimum) return;
  file.pos = offset;
  title = tag_read(file, count);
  tag_close(file);
  title = CLEANSTRING(title);
}

// The first bytes of the file, at most cap of them.
bool read_head(const std::string& path, uint64_t cap, std::string& buffer) {
  TagFile file;
  if (!tag_open(path, file)) return false;
  buffer = tag_read_held(file, cap);
  tag_close(file);
  return true;
}

// The text of the first pair (0xFF, type) whose length byte and text both lie inside
// the buffer. A pair that does not fit is passed over together with its length byte.
void midi_text(const std::string& buffer, char type, std::string& value) {
  const std::string pair{'\xFF', type};
  size_t start = 0;
  while (true) {
    size_t i = buffer.find(pair, start);
    if (i == std::string::npos) return;
    if (i + 2 < buffer.size()) {
      size_t n = static_cast<unsigned char>(buffer[i + 2]);
      if (i + 3 + n <= buffer.size()) {
        value = buffer.substr(i + 3, n);
        return;
      }
    }
    start = i + 3;
    if (start >= buffer.size()) return;
  }
}

}  // namespace

void MP3INFO(const std::string& path, std::string& artist, std::string& title) {
  TagFile file;
  if (!tag_open(path, file)) return;
  if (file.length < 128) return;
  file.pos = file.length - 128;
  std::string block = tag_read(file, 128);
  tag_close(file);
  if (block.compare(0, 3, "TAG") != 0) return;
  // CLEANSTRING's own trim takes the spaces that pad the fields.
  title = CLEANSTRING(block.substr(3, 30));
  artist = CLEANSTRING(block.substr(33, 30));
}

void MODINFO(const std::string& path, std::string&, std::string& title) {
  tracker_title(path, title, 1080, 0, 20);
}

void XMINFO(const std::string& path, std::string&, std::string& title) {
  tracker_title(path, title, 60, 17, 20);
}

void S3MINFO(const std::string& path, std::string&, std::string& title) {
  tracker_title(path, title, 96, 0, 28);
}

void ITINFO(const std::string& path, std::string&, std::string& title) {
  tracker_title(path, title, 64, 4, 20);
}

void MP4INFO(const std::string& path, std::string& artist, std::string& title) {
  std::string buffer;
  if (!read_head(path, 32768, buffer)) return;
  PARSEMP4ATOM(buffer, std::string("\xA9nam", 4), title);
  PARSEMP4ATOM(buffer, std::string("\xA9" "ART", 4), artist);
  title = CLEANSTRING(title);
  artist = CLEANSTRING(artist);
}

void PARSEMP4ATOM(const std::string& buffer, const std::string& tag, std::string& value) {
  size_t P = buffer.find(tag);
  if (P == std::string::npos) return;
  size_t D = buffer.find("data", P);
  if (D == std::string::npos || D - P >= 64 || D < 4) return;
  uint32_t raw = 0;
  for (size_t k = D - 4; k < D; ++k) raw = (raw << 8) | static_cast<unsigned char>(buffer[k]);
  int64_t size = static_cast<int32_t>(raw);
  if (size <= 16 || static_cast<uint64_t>(D - 4) + static_cast<uint64_t>(size) > buffer.size()) {
    return;
  }
  value = buffer.substr(D + 12, static_cast<size_t>(size - 16));
}

void MIDIINFO(const std::string& path, std::string& artist, std::string& title) {
  std::string buffer;
  if (!read_head(path, 16384, buffer)) return;
  midi_text(buffer, '\x03', title);
  midi_text(buffer, '\x02', artist);
  title = CLEANSTRING(title);
  artist = CLEANSTRING(artist);
}

}  // namespace vorl
