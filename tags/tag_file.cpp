#include "tags/tag_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/file.h"

namespace vorl {

bool tag_open(const std::string& path, TagFile& file) {
  struct stat st {};
  // The existence test comes first and on its own: tags are never read from, and a
  // file is never created at, a path that names nothing.
  // A path with a zero byte inside would name a different, shorter path here.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  os::OwnedFd fd = os::open_regular(path, &st);
  if (!fd || st.st_size < 0) return false;
  file.fd = std::move(fd);
  file.length = static_cast<uint64_t>(st.st_size);
  file.pos = 0;
  return true;
}

void tag_close(TagFile& file) { file.fd.reset(); }

uint64_t tag_remaining(const TagFile& file) {
  return file.pos >= file.length ? 0 : file.length - file.pos;
}

// Fills out with what the file holds at the position, up to n bytes; a read error or
// a file that shrank since the open counts as the end of the file.
static void read_into(TagFile& file, uint64_t n, std::string& out) {
  uint64_t want = n < tag_remaining(file) ? n : tag_remaining(file);
  out.resize(static_cast<size_t>(want));
  uint64_t got = 0;
  while (got < want && file.fd) {
    ssize_t r = ::pread(file.fd.get(), out.data() + got, static_cast<size_t>(want - got),
                        static_cast<off_t>(file.pos + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  out.resize(static_cast<size_t>(got));
  file.pos += got;
}

std::string tag_read(TagFile& file, uint64_t n) {
  std::string out;
  read_into(file, n, out);
  out.resize(static_cast<size_t>(n), '\0');
  return out;
}

std::string tag_read_held(TagFile& file, uint64_t n) {
  std::string out;
  read_into(file, n, out);
  return out;
}

void tag_skip(TagFile& file, uint64_t n) {
  file.pos += n < tag_remaining(file) ? n : tag_remaining(file);
}

}  // namespace vorl
