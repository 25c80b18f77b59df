// Files that the user names (tracks, the configuration file, m3u lists, tags,
// SoundFonts): opened only when they are regular files, and read or written whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "os/owned.h"

namespace vorl::os {

// Opens `path` for reading. The open never waits (a named pipe without a writer, a
// device), and gives a descriptor only for a regular file, links followed: anything
// else counts as a file that cannot be opened. `st`, when given, receives the file's
// attributes. A path with a zero byte inside would name a different, shorter path, and
// opens nothing.
OwnedFd open_regular(const char* path, struct stat* st = nullptr);
OwnedFd open_regular(const std::string& path, struct stat* st = nullptr);
// The same as a stdio stream in mode "rb", or null; the caller closes it.
std::FILE* fopen_regular(const std::string& path);

// Appends what is left to read of `fd`, but never more than `most` bytes, to `text`.
// False on a read error; `text` then holds what was read before it.
bool read_all(int fd, std::string& text, size_t most = std::numeric_limits<size_t>::max());
// The whole of the regular file `path` (see open_regular), or nothing when it cannot be
// opened or read, or holds more than `limit` bytes.
std::optional<std::string> read_regular(const std::string& path, size_t limit);

// Writes all of `text` to `fd`, going on after interruptions and short writes. False
// when the descriptor takes nothing more.
bool write_all(int fd, std::string_view text);

}  // namespace vorl::os
