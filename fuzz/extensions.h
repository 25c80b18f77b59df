// The file extensions the AUDIOINFO target chooses from by the first input byte:
// every extension with a reader, a few in capitals, and one without a reader.
#pragma once

#include <cstddef>

namespace vorlfuzz {

inline constexpr const char* kExtensions[] = {
    "flac", "ogg", "wav", "aiff", "aifc", "mp3", "mp4", "m4a", "mod",  "xm", "s3m",
    "it",   "mid", "midi", "rmi", "kar",  "FLAC", "OGG", "WAV", "MP3", "M4A", "txt",
};
inline constexpr size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

}  // namespace vorlfuzz
