// Shared helpers of the fuzz targets: a folder of the process's own for the files a
// target writes, and a way to keep the code under test from printing.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorlfuzz {

// A fresh folder under TMPDIR (or /tmp) made on first use and removed when the
// process ends normally; each parallel fuzzing process gets its own.
class ProcessDir {
 public:
  static const std::string& path() {
    static ProcessDir dir;
    return dir.path_;
  }

 private:
  ProcessDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorl-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ProcessDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string path_;
};

// Replaces the file's content with the bytes; aborts when it cannot, since every
// later run would then test the wrong input.
inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Sends standard output to /dev/null while it lives: the code under test prints its
// messages there, and millions of runs must not flood the terminal or the test log.
class SilentStdout {
 public:
  SilentStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || null < 0) std::abort();
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~SilentStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  SilentStdout(const SilentStdout&) = delete;
  SilentStdout& operator=(const SilentStdout&) = delete;

 private:
  int saved_ = -1;
};

// Sets an environment variable for one run and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace vorlfuzz

namespace vorlfuzz {

// A small tree of tracks, lists, other files and folders under `root`, made once per
// process, for the targets that expand paths. The names are listed in `tree_names`
// so that anything a run adds can be cleared away before the next.
inline const char* const kTreeFiles[][2] = {
    {"a.mp3", "a"},
    {"B.OGG", "b"},
    {"c.txt", "c"},
    {"bank.sf2", "bank"},
    {"list.m3u", "a.mp3\r\n# note\n  sub/d.flac  \nmissing.mp3\nsub\n\tc.txt\nlist.m3u\n"},
    {"sub/d.flac", "d"},
    {"sub/e.mid", "e"},
    {"sub/inner.m3u", "#EXTM3U\n#EXTINF:1,x\nd.flac\na.mp3\n"},
    {"sub/deeper/f.wav", "f"},
};
inline const char* const kTreeFolders[] = {"sub", "sub/deeper", "empty"};

inline void make_tree(const std::string& root) {
  for (const char* folder : kTreeFolders) std::filesystem::create_directories(root + "/" + folder);
  for (const auto& file : kTreeFiles) {
    const std::string text = file[1];
    write_file(root + "/" + file[0], reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

// Removes whatever a run wrote into the tree (a file can only have been added, the
// code under test makes no folders), leaving the tree's own entries.
inline void clear_tree(const std::string& root) {
  auto known = [](const std::string& rel) {
    for (const char* folder : kTreeFolders)
      if (rel == folder) return true;
    for (const auto& file : kTreeFiles)
      if (rel == file[0]) return true;
    return false;
  };
  std::error_code ec;
  for (const char* folder : {"", "sub", "sub/deeper", "empty"}) {
    const std::string dir = folder[0] ? root + "/" + folder : root;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      const std::string rel = folder[0] ? std::string(folder) + "/" + name : name;
      if (!known(rel)) std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

// Works in `dir` while it lives, then goes back to the folder it started in.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved_ < 0 || ::chdir(dir.c_str()) != 0) std::abort();
  }
  ~ScopedCwd() {
    if (::fchdir(saved_) != 0) std::abort();
    ::close(saved_);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace vorlfuzz
