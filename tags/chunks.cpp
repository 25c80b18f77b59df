// Chunked containers: RIFF WAVE/RMID and IFF AIFF/AIFC. Both walks visit every chunk
// header from the end of the 12-byte file header to the end of the file and only read
// the headers and the text chunks; everything else is passed by moving the position.
#include "tags/tag_file.h"
#include "tags/tags.h"

namespace vorl {

namespace {

int32_t le32(const std::string& b) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[static_cast<size_t>(k)]);
  return static_cast<int32_t>(v);
}

// A size is good when it is not negative and its data lies wholly inside the file. A
// bad one counts as 0, so the walk goes on right behind the header, and every step
// still moves at least 8 bytes on.
int64_t good_size(const TagFile& file, int32_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > tag_remaining(file)) return 0;
  return size;
}

}  // namespace

void WAVINFO(const std::string& path, std::string& artist, std::string& title) {
  TagFile file;
  if (!tag_open(path, file)) return;
  if (file.length < 12) return;
  std::string id = tag_read(file, 4);
  tag_read(file, 4);  // the RIFF size: chunks behind its declared end are walked too
  std::string form = tag_read(file, 4);
  if (id != "RIFF" || (form != "WAVE" && form != "RMID")) return;

  while (tag_remaining(file) >= 8) {
    std::string chunk = tag_read(file, 4);
    int64_t S = good_size(file, le32(tag_read(file, 4)));
    if (chunk == "LIST" && S >= 4) {
      std::string type = tag_read(file, 4);
      if (type == "INFO") {
        int64_t used = 4;
        while (used + 8 <= S && tag_remaining(file) >= 8) {
          std::string sub = tag_read(file, 4);
          int64_t T = le32(tag_read(file, 4));
          used += 8;
          // An entry is bounded by the end of the file only, not by its list.
          if (T < 0 || static_cast<uint64_t>(T) > tag_remaining(file)) break;
          std::string value = tag_read(file, static_cast<uint64_t>(T));
          used += T;
          if (sub == "INAM") {
            title = std::move(value);
          } else if (sub == "IART") {
            artist = std::move(value);
          }
          if ((T & 1) != 0 && tag_remaining(file) >= 1) {
            tag_skip(file, 1);
            used += 1;
          }
        }
        if (used < S) tag_skip(file, static_cast<uint64_t>(S - used));
      } else {
        tag_skip(file, static_cast<uint64_t>(S - 4));
      }
    } else if (S > 0) {
      tag_skip(file, static_cast<uint64_t>(S));
    }
    if ((S & 1) != 0 && tag_remaining(file) >= 1) tag_skip(file, 1);
  }
  tag_close(file);
  title = CLEANSTRING(title);
  artist = CLEANSTRING(artist);
}

void AIFFINFO(const std::string& path, std::string& artist, std::string& title) {
  TagFile file;
  if (!tag_open(path, file)) return;
  if (file.length < 12) return;
  std::string id = tag_read(file, 4);
  tag_read(file, 4);  // the FORM size: chunks behind its declared end are walked too
  std::string form = tag_read(file, 4);
  if (id != "FORM" || (form != "AIFF" && form != "AIFC")) return;

  while (tag_remaining(file) >= 8) {
    std::string chunk = tag_read(file, 4);
    int32_t size = READBE32(tag_read(file, 4));
    int64_t S = good_size(file, size);
    // A text chunk with a bad size is passed over like any other; one of size 0 is
    // met and gives an empty text.
    bool good = S == size;
    if (good && chunk == "NAME") {
      title = tag_read(file, static_cast<uint64_t>(S));
    } else if (good && chunk == "AUTH") {
      artist = tag_read(file, static_cast<uint64_t>(S));
    } else if (S > 0) {
      tag_skip(file, static_cast<uint64_t>(S));
    }
    if ((S & 1) != 0 && tag_remaining(file) >= 1) tag_skip(file, 1);
  }
  tag_close(file);
  title = CLEANSTRING(title);
  artist = CLEANSTRING(artist);
}

}  // namespace vorl
