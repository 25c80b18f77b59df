// File system questions shared by the folder walk and the m3u reader.
#pragma once

#include <string>

namespace vorl::fs {

enum class Kind { none, file, folder };

// What a path names: a folder, anything else whose attributes can be read (a file), or
// nothing. An empty path, and one with a zero byte inside, name nothing.
Kind kind_of(const std::string& path);

}  // namespace vorl::fs
