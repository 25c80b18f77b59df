// Small fixtures for the settings tests: a scratch folder, environment variables set
// for one test, captured standard output and argument vectors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "player/state.h"
#include "tests/support/temp_folder.h"

namespace settings_test {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir : public test_support::TempFolder {
 public:
  TempDir() : TempFolder("settings") {
    if (root().empty()) std::abort();
  }
};

// Sets (or, with nullopt, unsets) one environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Captures what is written to standard output (the file descriptor, so both C and
// C++ streams land here) until text() is called.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    std::FILE* f = std::tmpfile();
    if (!f) std::abort();
    file_ = f;
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
  }
  ~StdoutCapture() { text(); }
  std::string text() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, 1);
      ::close(saved_);
      saved_ = -1;
      std::rewind(file_);
      int c;
      while ((c = std::getc(file_)) != EOF) text_.push_back(static_cast<char>(c));
      std::fclose(file_);
    }
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// A player with start-up's defaults.
inline vorl::Player defaults() {
  vorl::Player p;
  p.FILE.assign(16, "");
  p.VOLUME = 1;
  p.TIMEVIS = 1;
  return p;
}

// Changes the current folder for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& to) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace settings_test
