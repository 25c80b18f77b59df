// PARSEM3U on an arbitrary list file. The first input byte picks where the list
// lies (named relative or absolute, in a folder with tracks or in a subfolder) and
// whether the playlist starts empty or full; the rest is the list.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "playlist/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string root = [] {
    const std::string r = vorlfuzz::ProcessDir::path() + "/m3u";
    vorlfuzz::make_tree(r);
    return r;
  }();
  static const char* const kLists[] = {"fuzz.m3u", "sub/fuzz.m3u", "./fuzz.m3u", "sub//fuzz.M3U"};
  const uint8_t choice = data[0];
  const std::string relative = kLists[choice % 4];
  const bool absolute = (choice & 4) != 0;
  const bool full = (choice & 8) != 0;

  vorlfuzz::write_file(root + "/" + relative, data + 1, size - 1);
  vorlfuzz::ScopedCwd in_tree(root);  // relative lines are looked up from here first

  vorl::Playlist file(16);
  int32_t nfiles = 0;
  if (full) {
    for (int k = 0; k < 16; ++k) file[k] = "earlier";
    nfiles = 16;
  }
  const int32_t before = nfiles;
  vorl::PARSEM3U(absolute ? root + "/" + relative : relative, file, nfiles);

  // Entries are only appended, each an existing file, and the array keeps its slots
  // ahead of the count.
  if (nfiles < before || static_cast<size_t>(nfiles) > file.size()) std::abort();
  for (int32_t k = 0; k < before; ++k)
    if (file[k] != (full ? "earlier" : "")) std::abort();
  for (int32_t k = before; k < nfiles; ++k) {
    struct stat st;
    if (file[k].empty() || file[k].find('\0') != std::string::npos ||
        ::stat(file[k].c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      std::abort();
    }
  }
  vorlfuzz::clear_tree(root);
  return 0;
}
