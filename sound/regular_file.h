// Opening the files that the user names (tracks and SoundFonts) for reading.
#pragma once

#include <cstdio>
#include <string>

namespace vorl::snd {

// A descriptor for reading `path`, or -1. The open never waits (a named pipe without a
// writer would hold the player up for good), and only a regular file, links followed,
// is taken: anything else counts as a file that cannot be opened.
int open_regular(const std::string& path);
// The same as a stdio stream in mode "rb", or null.
std::FILE* fopen_regular(const std::string& path);
// Whether `path` names a regular file that opens for reading, by the rule above, for
// the files that a library opens by name itself.
bool readable_regular(const std::string& path);

}  // namespace vorl::snd
