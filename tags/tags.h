// Track tags: title and artist read from an audio file's own tags, chosen by the
// file's extension. Readers never print, never create or change a file, and leave
// their outputs untouched unless the field is found.
#pragma once

#include <cstdint>
#include <string>

namespace vorl {

void AUDIOINFO(const std::string& path, std::string& artist, std::string& title);

}  // namespace vorl
