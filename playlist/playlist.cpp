#include "playlist/playlist.h"

namespace vorl {

std::string VORL_VISITEDPATHS = "\n";

void RESETVISITED() { VORL_VISITEDPATHS = "\n"; }
void ADDFILE(Playlist& file, int32_t& nfiles, const std::string& path) {
  if (nfiles >= static_cast<int32_t>(file.size())) file.resize(nfiles + 16);
  file[nfiles++] = path;
}
void ADDPATH(Playlist& file, int32_t& nfiles, const std::string& path) { ADDFILE(file, nfiles, path); }
bool PATHEXISTS(const std::string&) { return false; }
std::string ABSPATH(const std::string& path) { return path; }
void PARSEM3U(const std::string&, Playlist&, int32_t&) {}
void SHUFFLEARRAY(Playlist&, int32_t) {}
void SHUFFLEARRAYEXCEPT(Playlist&, int32_t, int32_t) {}

}  // namespace vorl
