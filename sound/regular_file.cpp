#include "sound/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorl::snd {

int open_regular(const std::string& path) {
  if (path.find('\0') != std::string::npos) return -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st{};
  int flags = ::fcntl(fd, F_GETFL);
  // Reads of a regular file go on as usual once it is known to be one.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::FILE* fopen_regular(const std::string& path) {
  int fd = open_regular(path);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

bool readable_regular(const std::string& path) {
  int fd = open_regular(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace vorl::snd
