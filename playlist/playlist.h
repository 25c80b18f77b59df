// The playlist: path expansion (files, sorted recursive folder walks, m3u lists),
// path utilities and shuffling. The array's size is its slot count; `nfiles` of them
// are in use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorl {

using Playlist = std::vector<std::string>;

// The visited-folder set: a line feed, then each expanded folder's full path followed
// by a line feed.
extern std::string VORL_VISITEDPATHS;

void RESETVISITED();
void ADDPATH(Playlist& file, int32_t& nfiles, const std::string& path);
void ADDFILE(Playlist& file, int32_t& nfiles, const std::string& path);
bool PATHEXISTS(const std::string& path);
std::string ABSPATH(const std::string& path);
void PARSEM3U(const std::string& list, Playlist& file, int32_t& nfiles);
void SHUFFLEARRAY(Playlist& file, int32_t n);
void SHUFFLEARRAYEXCEPT(Playlist& file, int32_t n, int32_t keep);

}  // namespace vorl
