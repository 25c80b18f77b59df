/*
 * Classifies a path with at most one stat call.
 */
#include "playlist/fs.h"

#include <sys/stat.h>

namespace vorl::fs {

Kind kind_of(const std::string& path) {
  // stat would stop reading at a zero byte.
  if (path.empty() || path.find('\0') != std::string::npos) return Kind::none;
  struct stat st;
  // Links are followed; a dangling one gives none.
  if (stat(path.c_str(), &st) != 0) return Kind::none;
  return S_ISDIR(st.st_mode) ? Kind::folder : Kind::file;
}

}  // namespace vorl::fs
