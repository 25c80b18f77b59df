// Vorbis comments in FLAC and Ogg files: a vendor text, a count, then comments of the
// form key "=" value, every number 32-bit little-endian and signed.
#include <string_view>

#include "tags/tag_file.h"
#include "tags/tags.h"

namespace vorl {

namespace {

// Compares the first bytes of a comment with an upper-case key ("TITLE=" or
// "ARTIST="), the letters of the comment taken in capitals.
bool key_matches(std::string_view comment, std::string_view key) {
  if (comment.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = comment[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != key[i]) return false;
  }
  return true;
}

void take_comment(std::string_view comment, std::string& artist, std::string& title) {
  if (key_matches(comment, "TITLE=")) {
    title.assign(comment.substr(6));
  } else if (key_matches(comment, "ARTIST=")) {
    artist.assign(comment.substr(7));
  }
}

// The FLAC comment block: L bytes long, of which the file may hold fewer when it is
// cut short. The missing bytes read as zero bytes.
struct CommentBlock {
  const std::string& held;
  uint64_t length;

  unsigned char at(uint64_t p) const {  // 1-based
    return p >= 1 && p <= held.size() ? static_cast<unsigned char>(held[p - 1]) : 0;
  }
  int32_t le32(uint64_t p) const {
    uint32_t v = at(p) | (uint32_t(at(p + 1)) << 8) | (uint32_t(at(p + 2)) << 16) |
                 (uint32_t(at(p + 3)) << 24);
    return static_cast<int32_t>(v);
  }
  // The comment of c bytes at p. Only the held part is returned: the zero bytes that
  // stand in for the rest would be dropped by the cleaning anyway, and a key that runs
  // into them cannot match.
  std::string_view comment(uint64_t p, uint64_t c) const {
    if (p > held.size()) return {};
    uint64_t avail = held.size() - (p - 1);
    return std::string_view(held).substr(static_cast<size_t>(p - 1),
                                         static_cast<size_t>(c < avail ? c : avail));
  }
};

void parse_flac_comments(const CommentBlock& block, std::string& artist, std::string& title) {
  const int64_t L = static_cast<int64_t>(block.length);
  if (L < 4) return;
  int64_t V = block.le32(1);
  if (V < 0 || V + 8 > L) return;
  int64_t N = block.le32(static_cast<uint64_t>(V + 5));
  int64_t p = V + 9;
  // Every comment is examined, so the last title and the last artist win; each pass
  // moves on by at least 4 bytes, whatever the count claims.
  for (int64_t k = 0; k < N; ++k) {
    if (p + 3 > L) break;
    int64_t C = block.le32(static_cast<uint64_t>(p));
    p += 4;
    if (C < 0 || p + C - 1 > L) break;
    std::string_view comment = block.comment(static_cast<uint64_t>(p), static_cast<uint64_t>(C));
    p += C;
    take_comment(comment, artist, title);
  }
}

}  // namespace

void FLACINFO(const std::string& path, std::string& artist, std::string& title) {
  TagFile file;
  if (!tag_open(path, file)) return;
  if (tag_read(file, 4) != "fLaC") return;
  while (tag_remaining(file) >= 4) {
    std::string header = tag_read(file, 4);
    unsigned char first = static_cast<unsigned char>(header[0]);
    bool last = (first & 0x80) != 0;
    int type = first & 0x7F;
    uint64_t length = (uint64_t(static_cast<unsigned char>(header[1])) << 16) |
                      (uint64_t(static_cast<unsigned char>(header[2])) << 8) |
                      uint64_t(static_cast<unsigned char>(header[3]));
    if (type == 4) {
      std::string held = tag_read_held(file, length);
      tag_close(file);
      parse_flac_comments(CommentBlock{held, length}, artist, title);
      break;
    }
    // Pictures and seek tables are passed by moving the position, not by reading.
    tag_skip(file, length);
    if (last) break;
  }
  tag_close(file);
  title = CLEANSTRING(title);
  artist = CLEANSTRING(artist);
}

void OGGINFO(const std::string& path, std::string& artist, std::string& title) {
  TagFile file;
  if (!tag_open(path, file)) return;
  if (tag_read(file, 4) != "OggS") return;
  constexpr uint64_t kCap = 65536;
  file.pos = 0;
  std::string buffer = tag_read_held(file, kCap);
  tag_close(file);
  PARSEVORBISCOMMENTS(buffer, artist, title);
}

void PARSEVORBISCOMMENTS(const std::string& buffer, std::string& artist, std::string& title) {
  static const std::string kHeader("\x03vorbis", 7);
  size_t found = buffer.find(kHeader);
  if (found == std::string::npos) return;
  const int64_t L = static_cast<int64_t>(buffer.size());
  // READLE32 takes 32-bit positions; the buffer is capped far below that, and every
  // position below stays within a few bytes past the buffer.
  if (L > INT32_MAX - 16) return;
  int64_t p = static_cast<int64_t>(found) + 1 + 7;
  int64_t V = READLE32(buffer, static_cast<int32_t>(p));
  if (V < 0 || V > L) return;
  p += 4 + V;
  if (p > INT32_MAX) return;
  int64_t N = READLE32(buffer, static_cast<int32_t>(p));
  if (N < 0 || N > 10000) return;
  p += 4;
  for (int64_t k = 0; k < N; ++k) {
    if (p > INT32_MAX) break;
    int64_t C = READLE32(buffer, static_cast<int32_t>(p));
    if (C < 0 || C > L) break;
    p += 4;
    if (p + C - 1 > L) break;
    take_comment(std::string_view(buffer).substr(static_cast<size_t>(p - 1), static_cast<size_t>(C)),
                 artist, title);
    p += C;
    if (!title.empty() && !artist.empty()) break;
  }
  title = CLEANSTRING(title);
  artist = CLEANSTRING(artist);
}

}  // namespace vorl
