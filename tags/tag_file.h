// Byte access to a file as the tag readers use it: read-only, positions 0-based here,
// bytes past the end of the file read as zero bytes, and a read moves the position
// only by the bytes that the file really held, so the position never passes the end.
#pragma once

#include <cstdint>
#include <string>

#include "os/owned.h"

namespace vorl {

struct TagFile {
  os::OwnedFd fd;
  uint64_t length = 0;
  uint64_t pos = 0;
};

// Tests that the path names an existing file that is not a folder, then opens it for
// reading only. False when the reader should return with its outputs untouched: no
// such file, a folder, a file that cannot be opened (locked, permissions changed since
// the sound layer opened it), or something that is not a regular file (a pipe or a
// device would block or never end).
bool tag_open(const std::string& path, TagFile& file);
void tag_close(TagFile& file);

uint64_t tag_remaining(const TagFile& file);

// Exactly n bytes from the current position, zero bytes standing in past the end.
// Callers keep n small or within the file's length.
std::string tag_read(TagFile& file, uint64_t n);

// At most n bytes from the current position: only those the file holds.
std::string tag_read_held(TagFile& file, uint64_t n);

// Moves the position on by n bytes without reading (never past the end).
void tag_skip(TagFile& file, uint64_t n);

}  // namespace vorl
