// Named pipes where files are expected: a pipe opens only when a writer comes, so the
// player must never open one as a track, a list or its configuration, and must stay
// as responsive to keys and signals as after any file that cannot be opened.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"
#include "tests/e2e/screen.h"

namespace {

bool standing_by(const e2e::StatusRow& r) { return r.state == "waiting " && r.title == "standing by"; }

TEST(SpecialFiles, APipeInAFolderIsSkippedAndTheNextTrackPlays) {
  e2e::Sandbox box;
  ASSERT_EQ(mkdir(box.path("M").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(box.path("M/a.mp3").c_str(), 0600), 0);
  ASSERT_TRUE(e2e::write_wav(box.path("M/b.wav"), 0.5, 8000, 1));
  auto p = e2e::start_vorl(box, {"M"});
  ASSERT_TRUE(p->read_until(e2e::title_line("b"), 10)) << p->output();
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p, "Error: could not open file M/a.mp3\r\n");
}

TEST(SpecialFiles, APipeNamedAloneCannotBeOpened) {
  e2e::Sandbox box;
  ASSERT_EQ(mkfifo(box.path("a.mp3").c_str(), 0600), 0);
  auto p = e2e::start_vorl(box, {"a.mp3"});
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p, "Error: could not open file a.mp3\r\n");
  e2e::expect_channel_free(box);
}

TEST(SpecialFiles, SigtermAfterAPipeEndsThePlayerCleanly) {
  e2e::Sandbox box;
  ASSERT_EQ(mkfifo(box.path("a.mp3").c_str(), 0600), 0);
  ASSERT_TRUE(e2e::write_wav(box.path("long.wav"), 30, 8000, 1));
  auto p = e2e::start_vorl(box, {"a.mp3", "long.wav"});
  ASSERT_TRUE(p->read_until(e2e::title_line("long"), 10)) << p->output();
  p->send_signal(SIGTERM);
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p, "Error: could not open file a.mp3\r\n");
  e2e::expect_channel_free(box);
}

TEST(SpecialFiles, APipeAsConfigurationIsReportedAndTheDefaultsStand) {
  e2e::Sandbox box;
  const std::string config = box.config_dir() + "/vorl.conf";
  ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
  auto p = e2e::start_vorl(box, {"--server"});
  ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 10, 0)) << p->output();
  const size_t line = p->output().find("Could not read config: " + config + "\r\n");
  ASSERT_NE(line, std::string::npos) << ::testing::PrintToString(p->output());
  EXPECT_LT(line, p->output().find("standing by")) << "printed at start-up";
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p);
}

// The peak of the process's resident memory in KiB, from /proc; -1 when unknown.
long peak_memory_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Files that claim to hold nothing but give without end (or fail when read), and a
// sparse file far larger than a configuration: the player starts on its defaults at
// once, and what it holds does not grow with what the file claims or gives.
TEST(SpecialFiles, PseudoFilesAndASparseFileAsConfigurationLeaveTheDefaults) {
  e2e::Sandbox box;
  const std::string sparse = box.path("sparse.conf");
  box.write_file("sparse.conf", "nyan=true\n");
  ASSERT_EQ(::truncate(sparse.c_str(), off_t(1) << 30), 0);
  const std::string config = box.config_dir() + "/vorl.conf";
  for (const std::string& target : {std::string("/proc/self/pagemap"), std::string("/proc/self/mem"), sparse}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(config);
    ASSERT_EQ(::symlink(target.c_str(), config.c_str()), 0);
    auto p = e2e::start_vorl(box, {"--server"});
    // The deadline only stands between a hang and a failure.
    ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 30, 0)) << p->output();
    EXPECT_EQ(p->output().find("runtime error"), std::string::npos) << p->output();
    EXPECT_EQ(p->output().find("Config not understood"), std::string::npos) << p->output();
    const long peak = peak_memory_kib(p->pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 512 * 1024) << "KiB at the peak";
    EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
    ASSERT_EQ(p->wait_exit(10), 0) << p->output();
    e2e::expect_left_clean(*p);
  }
}

}  // namespace
