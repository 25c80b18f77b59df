// Shared set-up of the control tests: a private runtime folder per test, so every test
// owns its own channel, and a scratch folder for files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "os/ipc.h"
#include "tests/support/temp_folder.h"

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::make_unique<test_support::TempFolder>("control");
    ASSERT_FALSE(folder->root().empty());
    root = folder->root();
    runtime = root + "/run";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    ipc_cleanup();
    folder.reset();
  }
  // Polls until a message comes or `polls` polls found nothing.
  std::string poll(int polls = 1) {
    for (int k = 0; k < polls; ++k) {
      char buf[IPC_MESSAGE_MAX + 1];
      int32_t n = ipc_check_message(buf, IPC_MESSAGE_MAX + 1);
      if (n > 0) return std::string(buf, n);
    }
    return "";
  }
  std::unique_ptr<test_support::TempFolder> folder;
  std::string root, runtime;
};
