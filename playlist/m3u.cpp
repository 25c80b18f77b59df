#include <unistd.h>

#include <string>
#include <string_view>

#include "os/path.h"
#include "os/text.h"
#include "playlist/fs.h"
#include "playlist/playlist.h"

namespace vorl {

namespace {

// The list's bytes up to a byte 26 or the end. Only a regular file is read, so that a
// named pipe cannot hold up the player and a device cannot fill the memory. False
// when the file cannot be opened.
bool read_list(const std::string& path, std::string& text) {
  const OwnedFd fd = vorl_open_regular(path.c_str());
  if (!fd) return false;
  char buf[65536];
  for (;;) {
    ssize_t got = read(fd.get(), buf, sizeof buf);
    if (got <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(got));
    size_t stop = chunk.find('\x1a');
    text.append(chunk.substr(0, stop));
    if (stop != std::string_view::npos) break;
  }
  return true;
}

}  // namespace

void PARSEM3U(const std::string& list, Playlist& file, int32_t& nfiles) {
  const size_t sep = list.rfind('/');
  const std::string list_folder = sep == std::string::npos ? std::string() : list.substr(0, sep + 1);

  std::string text;
  // A list that vanished since it was found readable simply gives nothing; so does
  // one that begins with a byte 26.
  if (!read_list(list, text)) return;

  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = vorl_trimspaces(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    // CR LF and LF CR each end one line.
    if (end < text.size() && pos < text.size() && (text[pos] == '\r' || text[pos] == '\n') &&
        text[pos] != text[end]) {
      ++pos;
    }

    if (line.empty() || line.front() == '#') continue;
    std::string candidate(line);
    if (fs::kind_of(candidate) != fs::Kind::file) {
      candidate = list_folder;
      candidate += line;
      if (fs::kind_of(candidate) != fs::Kind::file) continue;
    }
    ADDFILE(file, nfiles, candidate);
  }
}

}  // namespace vorl
