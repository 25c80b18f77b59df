// The playlist: path expansion (files, sorted recursive folder walks, m3u lists),
// path utilities and shuffling. The array's size is its slot count; `nfiles` of them
// are in use, and the slots behind them mean nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorl {

using Playlist = std::vector<std::string>;

// The visited-folder set: a line feed, then each expanded folder's full path followed
// by a line feed. Change it only through RESETVISITED and VISITDIR.
extern std::string VORL_VISITEDPATHS;

// Empties the visited-folder set.
void RESETVISITED();
// Expands a file, folder or m3u list into entries appended behind `nfiles`; prints
// "Not found: " and "Not readable: " lines.
void ADDPATH(Playlist& file, int32_t& nfiles, const std::string& path);
// Appends one text; a full array grows to count + 16 slots.
void ADDFILE(Playlist& file, int32_t& nfiles, const std::string& path);
// True (and the folder is recorded) when the folder was not yet in the visited set.
bool VISITDIR(const std::string& path);
// The entry without the separators at its end.
std::string ENTRYNAME(const std::string& entry);
// Stable sort of entries lo to hi by their bytes with "A"-"Z" taken as "a"-"z".
void SORTFILES(Playlist& a, int32_t lo, int32_t hi);
// True for the sixteen audio extensions (given without the dot), in any letter case.
bool ISAUDIOFILE(const std::string& ext);
// True when the file can be opened for reading.
bool CANREAD(const std::string& path);
// True when a file or a folder of that name exists.
bool PATHEXISTS(const std::string& path);
// The path made absolute against the current folder; nothing in it is resolved.
std::string ABSPATH(const std::string& path);
// Appends the files that an m3u list names; prints nothing.
void PARSEM3U(const std::string& list, Playlist& file, int32_t& nfiles);
// Shuffles entries 0 to n - 1 in place.
void SHUFFLEARRAY(Playlist& file, int32_t n);
// Shuffles entries 0 to n - 1 except the one at `keep`, which stays where it is.
void SHUFFLEARRAYEXCEPT(Playlist& file, int32_t n, int32_t keep);

}  // namespace vorl
