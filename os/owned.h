// Owners for the platform's handles and the C libraries' ones: a file descriptor, and
// handles such as FILE*, DIR* or a decoder library's, each released once, by its own
// function, whichever way the code that holds it is left. Every layer uses these.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include <memory>
#include <utility>

namespace vorl::os {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};

// A handle of type T* released by the function `Release`.
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

inline void close_file(std::FILE* f) { std::fclose(f); }
inline void close_dir(DIR* d) { closedir(d); }

// A stream, and a folder being listed, each closed with its owner.
using OwnedFile = Owned<std::FILE, close_file>;
using OwnedDir = Owned<DIR, close_dir>;

// A file descriptor, closed with its owner; -1 holds none.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up to a new owner (fdopen, fdopendir) without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, for a caller that must know whether the close went well (the last
  // write of a file may only fail here).
  bool close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace vorl::os
