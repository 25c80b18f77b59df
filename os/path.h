// Path procedures of the platform layer: full paths and the readability test.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "os/owned.h"

namespace vorl {

// Path separator, set at start-up.
extern std::string SLASH;

}  // namespace vorl

// Opens a file that the user named for reading: never waits (a named pipe without a
// writer, a device), and gives a descriptor only for a regular file, links followed;
// none for anything else. `st`, when given, receives the file's attributes.
vorl::OwnedFd vorl_open_regular(const char* path, struct stat* st = nullptr);
// 1 when the file opens for reading (a regular file, by the rule above), else 0.
int32_t vorl_canread(const char* path);
// The full path of `path` (current folder + path, "." and ".." folded, links not
// followed) into `buffer`; 1 when it was written whole, else 0.
int32_t vorl_realpath(const char* path, char* buffer, int32_t size);
