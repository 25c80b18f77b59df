// Owners for the C libraries' handles in the sound layer: each released by its
// library's own function, once, whichever way the code that holds it is left.
#pragma once

#include <unistd.h>

#include <memory>
#include <utility>

namespace vorl::snd {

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

// A file descriptor, closed with its owner.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace vorl::snd
