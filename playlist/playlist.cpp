#include "playlist/playlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>
#include <utility>

#include "os/console.h"
#include "os/formats.h"
#include "os/owned.h"
#include "os/path.h"
#include "playlist/fs.h"

namespace vorl {

namespace {

constexpr std::array<unsigned char, 256> make_lower_table() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}
constexpr std::array<unsigned char, 256> lower_table = make_lower_table();

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(lower_table[static_cast<unsigned char>(c)]);
  return out;
}

// The part of a name after its last ".", the whole name when it holds none.
std::string_view extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// A line about a path the user named: the path may hold anything, the terminal gets
// it printable.
void report(const std::string& text) { vorl_printline(vorl_printable(text)); }

void add_list_or_report(const std::string& list, Playlist& file, int32_t& nfiles) {
  if (CANREAD(list)) {
    PARSEM3U(list, file, nfiles);
  } else {
    report("Not readable: " + list);
  }
}

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

// What a listing entry is, asking the file system only when the listing cannot tell.
fs::Kind entry_kind(DIR* dir, const dirent* entry, const std::string& full) {
  // A path the platform refuses by its length names nothing, whatever the listing says.
  if (full.size() >= PATH_MAX) return fs::Kind::none;
  switch (entry->d_type) {
    case DT_DIR:
      return fs::Kind::folder;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat st;
      if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) return fs::Kind::none;
      return S_ISDIR(st.st_mode) ? fs::Kind::folder : fs::Kind::file;
    }
    default:
      return fs::Kind::file;
  }
}

// `ancestors` holds the folders whose walk encloses this one: a link that leads back
// into one of them would otherwise be walked again and again under ever longer paths.
void expand(Playlist& file, int32_t& nfiles, const std::string& path, std::vector<FolderId>& ancestors) {
  const int32_t first_new = nfiles;
  const fs::Kind kind = fs::kind_of(path);

  if (kind == fs::Kind::folder) {
    if (!VISITDIR(path)) return;
    std::string folder = path;
    if (folder.empty() || folder.back() != '/') folder += SLASH;

    Playlist subfolders(16);
    int32_t nsub = 0;
    FolderId id{};
    os::OwnedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;  // a folder that cannot be listed adds nothing
    struct stat st;
    if (fstat(fd.get(), &st) == 0) {
      id = {st.st_dev, st.st_ino};
      if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return;
    }
    os::OwnedDir dir(fdopendir(fd.get()));
    if (!dir) return;
    fd.release();  // the listing closes it from here on
    // The listing is finished before any subfolder is walked.
    while (const dirent* entry = readdir(dir.get())) {
      std::string name = ENTRYNAME(entry->d_name);
      if (name.empty() || name == "." || name == "..") continue;
      std::string full = folder + name;
      fs::Kind ek = entry_kind(dir.get(), entry, full);
      if (ek == fs::Kind::folder) {
        ADDFILE(subfolders, nsub, full);
      } else if (ek == fs::Kind::file) {
        std::string ext = lower(extension_of(name));
        if (ext == "m3u") {
          add_list_or_report(full, file, nfiles);
        } else if (ISAUDIOFILE(ext)) {
          ADDFILE(file, nfiles, full);
        }
      }
    }
    dir.reset();

    if (nfiles > first_new + 1) SORTFILES(file, first_new, nfiles - 1);
    if (nsub > 1) SORTFILES(subfolders, 0, nsub - 1);
    ancestors.push_back(id);
    for (int32_t i = 0; i < nsub; ++i) expand(file, nfiles, subfolders[i], ancestors);
    ancestors.pop_back();
  } else if (kind == fs::Kind::file) {
    // Named directly: the extension is taken over the whole path, and any file that is
    // not a list becomes an entry whatever its extension.
    if (lower(extension_of(path)) == "m3u") {
      add_list_or_report(path, file, nfiles);
    } else {
      ADDFILE(file, nfiles, path);
    }
  } else {
    report("Not found: " + path);
  }
}

}  // namespace

void ADDFILE(Playlist& file, int32_t& nfiles, const std::string& path) {
  const size_t count = static_cast<size_t>(std::max<int32_t>(nfiles, 0));
  if (count >= file.size()) {
    // The slot count grows by 16 at a time; the storage behind it grows geometrically
    // so that a long run of appends costs constant time each.
    const size_t slots = count + 16;
    if (file.capacity() < slots) file.reserve(std::max(slots, file.capacity() * 2));
    file.resize(slots);
  }
  file[count] = path;
  nfiles = static_cast<int32_t>(count + 1);
}

void ADDPATH(Playlist& file, int32_t& nfiles, const std::string& path) {
  std::vector<FolderId> ancestors;
  expand(file, nfiles, path, ancestors);
}

std::string ENTRYNAME(const std::string& entry) {
  size_t end = entry.size();
  while (end > 0 && entry[end - 1] == '/') --end;
  return entry.substr(0, end);
}

void SORTFILES(Playlist& a, int32_t lo, int32_t hi) {
  if (hi <= lo) return;
  auto begin = a.begin() + lo;
  auto end = a.begin() + hi + 1;
  // Entries of one folder share their folder's text; bytes that every entry shares
  // cannot decide an order, so comparisons start behind them.
  size_t shared = begin->size();
  for (auto it = begin + 1; it != end && shared > 0; ++it) {
    size_t n = std::min(shared, it->size());
    size_t k = 0;
    while (k < n && (*begin)[k] == (*it)[k]) ++k;
    shared = k;
  }
  std::stable_sort(begin, end, [shared](const std::string& x, const std::string& y) {
    const size_t n = std::min(x.size(), y.size());
    for (size_t k = shared; k < n; ++k) {
      unsigned char cx = lower_table[static_cast<unsigned char>(x[k])];
      unsigned char cy = lower_table[static_cast<unsigned char>(y[k])];
      if (cx != cy) return cx < cy;
    }
    return x.size() < y.size();
  });
}

bool ISAUDIOFILE(const std::string& ext) {
  if (ext.size() > 4) return false;  // longer than any of them
  const os::Format* format = os::format_of(lower(ext));
  return format != nullptr && format->walk;
}

bool CANREAD(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  return vorl_canread(path.c_str()) != 0;
}

bool PATHEXISTS(const std::string& path) { return fs::kind_of(path) != fs::Kind::none; }

std::string ABSPATH(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd;
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // A current folder that is gone (or too long to tell) leaves the path as it is.
    if (errno != ERANGE || buf.size() >= (1u << 20)) return path;
    buf.resize(buf.size() * 2);
  }
  cwd = buf.data();
  if (cwd.empty() || cwd.back() != '/') cwd += SLASH;
  return cwd + path;
}

}  // namespace vorl
