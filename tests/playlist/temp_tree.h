// A scratch folder per test, entered as the current folder, with helpers that lay out
// files, folders and links inside it. Everything is removed and the previous current
// folder restored afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    folder_ = std::make_unique<test_support::TempFolder>("playlist");
    root_ = folder_->root();
    ASSERT_FALSE(root_.empty());
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    folder_.reset();
  }

  // The absolute path of a name inside the scratch folder.
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes a file (relative to the scratch folder unless absolute), creating folders.
  void file(const std::string& path, const std::string& content = "") {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  void folder(const std::string& path) { std::filesystem::create_directories(path); }
  void link(const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  }
  // A socket in the file system: its attributes can be read but it never opens.
  void socket_file(const std::string& path) {
    ASSERT_TRUE(test_support::make_socket_file(path[0] == '/' ? path : at(path))) << path;
  }

  std::string root_;

 private:
  std::filesystem::path old_cwd_;
  std::unique_ptr<test_support::TempFolder> folder_;
};
