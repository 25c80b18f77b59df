#include <string>
#include <string_view>

#include "os/file.h"
#include "os/text.h"
#include "playlist/fs.h"
#include "playlist/playlist.h"

namespace vorl {

void PARSEM3U(const std::string& list, Playlist& file, int32_t& nfiles) {
  const size_t sep = list.rfind('/');
  const std::string list_folder = sep == std::string::npos ? std::string() : list.substr(0, sep + 1);

  // Only a regular file is read, so that a named pipe cannot hold up the player and a
  // device cannot fill the memory. A list that vanished since it was found readable
  // simply gives nothing; so does one that begins with a byte 26. A read that fails
  // part way keeps the entries before it.
  const os::OwnedFd fd = os::open_regular(list);
  if (!fd) return;
  std::string text;
  os::read_all(fd.get(), text);

  for (std::string_view line : os::text_lines(text)) {
    line = vorl_trimspaces(line);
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
