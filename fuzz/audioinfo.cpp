// AUDIOINFO on arbitrary file contents. The first byte of the input picks the file's
// extension, and with it the reader; the rest is the file. Besides not crashing, every
// run keeps the readers' contract: each text comes back as it went in or as a cleaned
// found text, an extension without a reader touches neither, the file keeps its bytes,
// and no descriptor stays open.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/extensions.h"
#include "fuzz/fuzz_support.h"
#include "tags/tags.h"

namespace {

// No byte below 32 anywhere and no blank at either end: what cleaning leaves.
bool clean(const std::string& text) {
  for (unsigned char c : text)
    if (c < 32) return false;
  return text.empty() || (text.front() != ' ' && text.back() != ' ');
}

// The lowest descriptor number free now: a descriptor left open by the code under
// test takes it.
int lowest_free_descriptor() {
  int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) std::abort();
  ::close(fd);
  return fd;
}

bool same_bytes(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string held;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) held.append(buffer, size_t(n));
  ::close(fd);
  return held.size() == size && (size == 0 || held.compare(0, size, reinterpret_cast<const char*>(data), size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string extension = vorlfuzz::kExtensions[data[0] % vorlfuzz::kExtensionCount];
  const std::string path = vorlfuzz::ProcessDir::path() + "/track." + extension;
  vorlfuzz::write_file(path, data + 1, size - 1);
  const std::string artist_in = "unset artist", title_in = "unset title";
  std::string artist = artist_in, title = title_in;
  const int free_before = lowest_free_descriptor();
  vorl::AUDIOINFO(path, artist, title);
  if (lowest_free_descriptor() != free_before) std::abort();
  if (!same_bytes(path, data + 1, size - 1)) std::abort();
  if (artist != artist_in && !clean(artist)) std::abort();
  if (title != title_in && !clean(title)) std::abort();
  if (extension == "txt" && (artist != artist_in || title != title_in)) std::abort();
  return 0;
}
