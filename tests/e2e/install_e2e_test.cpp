// The program as a user installs it: `cmake --install` of this build into a prefix of
// the test's own, whose bin/vorl, started from another folder or through a link, plays
// a file with the sound module of that prefix; without the module it says so once.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"
#include "tests/e2e/screen.h"

namespace {

using e2e::PtyProcess;

// Installs this build into `prefix`; answers whether cmake said it went well. One
// install at a time: each writes the build's list of installed files.
bool install_into(const e2e::Sandbox& box, const std::string& prefix) {
  const std::string log = box.path("install.log");
  const std::string command = std::string("'") + VORL_CMAKE + "' --install '" + VORL_BUILD_DIR + "' --prefix '" +
                              prefix + "' > '" + log + "' 2>&1";
  const int lock = ::open(VORL_BUILD_DIR "/install_e2e_test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  const int status = std::system(command.c_str());
  if (lock >= 0) ::close(lock);
  std::ifstream in(log);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << said;
  return status == 0;
}

// The files the process has mapped, as /proc lists them.
std::string mapped_files(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `binary` started in `folder` on `args`, its sound captured by SDL's disk driver.
std::unique_ptr<PtyProcess> start_from(const std::string& binary, const e2e::Sandbox& box, const std::string& folder,
                                       std::vector<std::string> args) {
  std::filesystem::create_directories(folder);
  e2e::Options o;
  o.args = std::move(args);
  o.env = box.environment();
  o.env["SDL_AUDIODRIVER"] = "disk";
  o.env["SDL_DISKAUDIOFILE"] = box.path("capture.raw");
  o.cwd = folder;
  return PtyProcess::start(binary, o);
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_into(box, prefix));
    ASSERT_TRUE(std::filesystem::is_regular_file(prefix + "/bin/vorl"));
    ASSERT_TRUE(std::filesystem::is_regular_file(module));
    std::filesystem::create_directories(box.path("music"));
    ASSERT_TRUE(e2e::write_wav(box.path("music/tone.wav"), 1, 48000, 1));
  }
  e2e::Sandbox box;
  const std::string prefix = box.path("prefix");
  const std::string module = prefix + "/lib/vorl/vorl-sound.so";
};

TEST_F(Installed, ProgramPlaysAFileFromAnotherFolder) {
  auto p = start_from(prefix + "/bin/vorl", box, box.path("elsewhere"), {"../music/tone.wav"});
  ASSERT_TRUE(p->read_until(e2e::title_line("tone"), 20)) << p->output();
  EXPECT_NE(mapped_files(p->pid()).find(module), std::string::npos) << "not the module of the prefix";
  ASSERT_EQ(p->wait_exit(20), 0) << p->output();
  e2e::expect_left_clean(*p);
  const std::string capture = box.path("capture.raw");
  EXPECT_GT(e2e::capture_peak(capture, 0, e2e::size_or_zero(capture)), 0.1f) << "the tone was not heard";
}

// A link on PATH to the installed program: the module is found from the program's
// real location, not from the link's.
TEST_F(Installed, ALinkToTheProgramFindsItsModule) {
  std::filesystem::create_directories(box.path("links"));
  const std::string link = box.path("links/vorl");
  ASSERT_EQ(::symlink((prefix + "/bin/vorl").c_str(), link.c_str()), 0);
  auto p = start_from(link, box, box.path("music"), {"tone.wav"});
  ASSERT_TRUE(p->read_until(e2e::title_line("tone"), 20)) << p->output();
  EXPECT_NE(mapped_files(p->pid()).find(module), std::string::npos) << "not the module of the prefix";
  p->send_keys("q");
  ASSERT_EQ(p->wait_exit(20), 0) << p->output();
  e2e::expect_left_clean(*p);
}

// Without its module the program cannot play anything: one line says so and where it
// looked, in place of a failure for every track in turn.
TEST_F(Installed, WithoutItsModuleOneLineSaysWhereItLooked) {
  ASSERT_TRUE(std::filesystem::remove(module));
  ASSERT_TRUE(e2e::write_wav(box.path("music/second.wav"), 1, 48000, 1));
  auto p = start_from(prefix + "/bin/vorl", box, box.path("music"), {"tone.wav", "second.wav"});
  ASSERT_EQ(p->wait_exit(20), 0) << p->output();
  e2e::expect_left_clean(*p, "Error: no sound: the sound module is neither " + prefix + "/bin/vorl-sound.so nor " +
                                 prefix + "/bin/../lib/vorl/vorl-sound.so\r\n");
  EXPECT_EQ(p->output().find("could not open file"), std::string::npos) << p->output();
  e2e::expect_channel_free(box);
}

}  // namespace
