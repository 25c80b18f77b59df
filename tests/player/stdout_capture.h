// Captures what the code under test writes to standard output (file descriptor 1,
// through stdio or write(2)) into a temporary file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class StdoutCapture {
 public:
  StdoutCapture() {
    char name[] = "/tmp/vorl-stdout-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutCapture() {
    release();
    unlink(path_.c_str());
  }
  // Ends the capture and answers everything written meanwhile.
  std::string text() {
    release();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void release() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};
