#include "os/path.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "os/file.h"

namespace vorl {

std::string SLASH = "/";

}  // namespace vorl

int32_t vorl_canread(const char* path) { return vorl::os::open_regular(path) ? 1 : 0; }

namespace {

// The current folder's full path, or false when it cannot be had (it was removed, or
// its path is longer than the platform can tell).
bool current_folder(std::string& out) {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      out.assign(buf.data());
      return true;
    }
    if (errno != ERANGE || buf.size() >= (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

int32_t vorl_realpath(const char* path, char* buffer, int32_t size) {
  if (path == nullptr || buffer == nullptr || size <= 0) return 0;
  std::string whole;
  if (path[0] != '/') {
    if (!current_folder(whole)) return 0;
    whole += '/';
  }
  whole += path;

  // Fold the parts lexically: links are not followed and nothing needs to exist.
  std::vector<std::pair<size_t, size_t>> parts;  // offset and length in `whole`
  size_t pos = 0;
  while (pos < whole.size()) {
    size_t end = whole.find('/', pos);
    if (end == std::string::npos) end = whole.size();
    size_t len = end - pos;
    if (len == 0 || (len == 1 && whole[pos] == '.')) {
      // empty part (doubled separator) or "."
    } else if (len == 2 && whole[pos] == '.' && whole[pos + 1] == '.') {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(pos, len);
    }
    pos = end + 1;
  }
  std::string full;
  full.reserve(whole.size());
  for (auto [off, len] : parts) {
    full += '/';
    full.append(whole, off, len);
  }
  if (full.empty()) full.assign(1, '/');

  int n = std::snprintf(buffer, static_cast<size_t>(size), "%s", full.c_str());
  return (n > 0 && n < size) ? 1 : 0;
}
