// Replays the committed corpus of every fuzz target, so that each input that once
// found a fault, and each that reaches a new corner, is run again by every test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/targets.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define VORL_HAVE_SANITIZER_CALLBACK 1
#else
#define VORL_HAVE_SANITIZER_CALLBACK 0
#endif

namespace fs = std::filesystem;

namespace {

fs::path corpus_root() { return fs::path(VORL_SOURCE_DIR) / "fuzz" / "corpus"; }

// The input being replayed, named on the error output when a sanitizer or a check
// aborts the run, so a failure points at the file to hand to the fuzzer.
char g_current[4096];

void name_input() {
  if (g_current[0] == 0) return;
  const char lead[] = "\nfuzz corpus replay failed on: ";
  [[maybe_unused]] ssize_t w = ::write(STDERR_FILENO, lead, sizeof lead - 1);
  w = ::write(STDERR_FILENO, g_current, std::strlen(g_current));
  w = ::write(STDERR_FILENO, "\n", 1);
  g_current[0] = 0;
}

// A target's own checks abort; the sanitizers end the process through their death
// callback (or abort, with abort_on_error).
void name_input_on_abort(int sig) {
  name_input();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(corpus_root() / target, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class CorpusReplay : public testing::TestWithParam<vorlfuzz::Target> {};

TEST_P(CorpusReplay, EveryInputRunsClean) {
  const vorlfuzz::Target& target = GetParam();
  const std::vector<fs::path> files = inputs_of(target.name);
  ASSERT_FALSE(files.empty()) << "no corpus in " << (corpus_root() / target.name);

  std::signal(SIGABRT, name_input_on_abort);
#if VORL_HAVE_SANITIZER_CALLBACK
  __sanitizer_set_death_callback(name_input);
#endif
  for (const fs::path& file : files) {
    std::strncpy(g_current, file.c_str(), sizeof g_current - 1);
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << file;
  }
  g_current[0] = 0;
  std::signal(SIGABRT, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, testing::ValuesIn(vorlfuzz::kTargets),
                         [](const testing::TestParamInfo<vorlfuzz::Target>& info) {
                           return std::string(info.param.name);
                         });

// A corpus folder without a target would never be replayed.
TEST(CorpusFolders, EachHasATarget) {
  std::set<std::string> known;
  for (const vorlfuzz::Target& t : vorlfuzz::kTargets) known.insert(t.name);
  for (const auto& entry : fs::directory_iterator(corpus_root())) {
    if (entry.is_directory()) {
      EXPECT_TRUE(known.count(entry.path().filename().string())) << entry.path();
    }
  }
}

}  // namespace
