/*
 * Splits bytes into lines in one forward pass; the results are views into the caller's buffer,
 * which must outlive them.
 */
#include "os/text.h"

namespace vorl::os {

std::vector<std::string_view> text_lines(std::string_view bytes) {
  // With no byte 26, find gives npos and substr keeps everything.
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = bytes.size();
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 1;
    // CR LF and LF CR each end one line.
    if (end < bytes.size() && pos < bytes.size() && (bytes[pos] == '\r' || bytes[pos] == '\n') &&
        bytes[pos] != bytes[end]) {
      // Two equal bytes are no pair, so "a\n\nb" gives "a", "" and "b".
      ++pos;
    }
  }
  return lines;
}

}  // namespace vorl::os
