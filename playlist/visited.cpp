// The visited-folder set. The text itself is the record; a hash set of the lines it
// holds answers the usual question (a key without a line feed) without scanning it.

#include <climits>
#include <string>
#include <unordered_set>

#include "os/path.h"
#include "playlist/playlist.h"

namespace vorl {

std::string VORL_VISITEDPATHS;

namespace {

// Every text that stands between two line feeds of VORL_VISITEDPATHS. A key without a
// line feed occurs as line feed + key + line feed exactly when it is one of these.
struct LineIndex {
  std::unordered_set<std::string> lines;
  size_t scanned = 0;                     // bytes of the text already looked at
  size_t last_feed = std::string::npos;  // position of the last line feed seen

  void clear() {
    lines.clear();
    scanned = 0;
    last_feed = std::string::npos;
  }

  // Takes in whatever was appended since the last call; starts over when the text was
  // replaced behind our back.
  void catch_up(const std::string& text) {
    if (text.size() < scanned ||
        (last_feed != std::string::npos && text[last_feed] != '\n')) {
      clear();
    }
    for (size_t p = text.find('\n', scanned); p != std::string::npos; p = text.find('\n', p + 1)) {
      if (last_feed != std::string::npos) lines.emplace(text, last_feed + 1, p - last_feed - 1);
      last_feed = p;
    }
    scanned = text.size();
  }
};

LineIndex index;

}  // namespace

void RESETVISITED() {
  VORL_VISITEDPATHS.assign(1, '\n');
  index.clear();
}

bool VISITDIR(const std::string& path) {
  std::string key;
  char buffer[4096];
  if (vorl_realpath(path.c_str(), buffer, static_cast<int32_t>(sizeof buffer)) != 0) {
    key = buffer;
  } else {
    key = ABSPATH(path);
  }

  index.catch_up(VORL_VISITEDPATHS);
  bool known;
  if (key.find('\n') == std::string::npos) {
    known = index.lines.count(key) != 0;
  } else {
    known = VORL_VISITEDPATHS.find("\n" + key + "\n") != std::string::npos;
  }
  if (known) return false;
  VORL_VISITEDPATHS += key;
  VORL_VISITEDPATHS += '\n';
  index.catch_up(VORL_VISITEDPATHS);
  return true;
}

}  // namespace vorl
