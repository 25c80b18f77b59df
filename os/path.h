// Path procedures of the platform layer: full paths and the readability test.
#pragma once

#include <cstdint>
#include <string>

namespace vorl {

// Path separator, set at start-up.
extern std::string SLASH;

}  // namespace vorl

// 1 when the file opens for reading (a regular file, by the rule of os::open_regular),
// else 0.
int32_t vorl_canread(const char* path);
// The full path of `path` (current folder + path, "." and ".." folded, links not
// followed) into `buffer`; 1 when it was written whole, else 0.
int32_t vorl_realpath(const char* path, char* buffer, int32_t size);
