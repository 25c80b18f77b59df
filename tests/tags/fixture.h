// Fixture builders for the tag reader tests: byte strings put together field by
// field, written into a fresh folder that the test owns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "tests/support/temp_folder.h"

#include <fcntl.h>
#include <unistd.h>

namespace tagtest {

using Bytes = testing_bytes::Bytes;

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir : public test_support::TempFolder {
 public:
  TempDir() : TempFolder("tags") {}
  // A file of the given length that holds only the pieces given at their offsets;
  // the rest is a hole, so files of several GiB cost nothing on disk.
  std::string write_sparse(const std::string& name, uint64_t length,
                           const std::vector<std::pair<uint64_t, std::string>>& pieces) const {
    std::string p = path(name);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return p;
    bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    for (const auto& [offset, bytes] : pieces) {
      ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                     static_cast<ssize_t>(bytes.size());
    }
    ::close(fd);
    if (!ok) std::filesystem::remove(p);
    return p;
  }
};

// What a reader left in the two outputs.
struct Found {
  std::string artist;
  std::string title;
  bool operator==(const Found&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{artist '" << f.artist << "', title '" << f.title << "'}";
}

using ReaderFn = void (*)(const std::string&, std::string&, std::string&);

// Runs a reader on the bytes, starting from the given outputs.
inline Found run_reader(ReaderFn reader, const std::string& content, const std::string& name,
                        Found start = {}) {
  TempDir dir;
  std::string p = dir.write(name, content);
  reader(p, start.artist, start.title);
  return start;
}

// One row of a reader's table: the file's bytes and what the reader must leave.
struct Case {
  const char* what;
  std::string content;
  Found expected;
  Found start = {};
};

inline void run_cases(ReaderFn reader, const char* name, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(run_reader(reader, c.content, name, c.start), c.expected) << c.what;
  }
}

}  // namespace tagtest
