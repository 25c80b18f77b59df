#include "os/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorl::os {

OwnedFd open_regular(const char* path, struct stat* st) {
  if (path == nullptr) return OwnedFd();
  // Non-blocking, so that opening a named pipe does not wait for a writer; only a
  // regular file is read from, so nothing blocks later or reads without end.
  OwnedFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fd;
  struct stat own;
  struct stat* attrs = st != nullptr ? st : &own;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Reads of a regular file go on as usual once it is known to be one.
  if (::fstat(fd.get(), attrs) != 0 || !S_ISREG(attrs->st_mode) || flags < 0 ||
      ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return OwnedFd();
  }
  return fd;
}

OwnedFd open_regular(const std::string& path, struct stat* st) {
  if (path.find('\0') != std::string::npos) return OwnedFd();
  return open_regular(path.c_str(), st);
}

std::FILE* fopen_regular(const std::string& path) {
  OwnedFd fd = open_regular(path);
  if (!fd) return nullptr;
  std::FILE* f = ::fdopen(fd.get(), "rb");
  if (f) fd.release();  // the stream closes it from here on
  return f;
}

bool read_all(int fd, std::string& text, size_t most) {
  char buf[65536];
  size_t taken = 0;
  while (taken < most) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, most - taken));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    taken += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> read_regular(const std::string& path, size_t limit) {
  const OwnedFd fd = open_regular(path);
  if (!fd) return std::nullopt;
  std::string text;
  // One byte past the limit tells a file that holds more.
  const size_t most = limit < std::numeric_limits<size_t>::max() ? limit + 1 : limit;
  if (!read_all(fd.get(), text, most) || text.size() > limit) return std::nullopt;
  return text;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace vorl::os
