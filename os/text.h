// Small text rules shared by the player and the playlist.
#pragma once

#include <string_view>
#include <vector>

// `text` without the spaces at both ends. Only spaces: tabs and line ends are part of
// a path or a value.
constexpr std::string_view vorl_trimspaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

namespace vorl::os {

// The lines of a text file's bytes: a line ends at CR, at LF, or at a CR-LF or LF-CR
// pair, and a byte 26 ends the text like the end of the file. Bytes after the last line
// end are one more line; nothing after it is no line.
std::vector<std::string_view> text_lines(std::string_view bytes);

}  // namespace vorl::os
