// Small text rules shared by the player and the playlist.
#pragma once

#include <string_view>

// `text` without the spaces at both ends. Only spaces: tabs and line ends are part of
// a path or a value.
constexpr std::string_view vorl_trimspaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
