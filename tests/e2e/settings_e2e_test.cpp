// Settings through the real binary: option errors and the way out after them, the
// configuration file's messages, and configuration values with options on top, heard
// through SDL's disk driver and seen on the status display.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"
#include "tests/e2e/screen.h"
#include "tests/support/temp_folder.h"

namespace {

using e2e::PtyProcess;

const std::string kCursorOff = "\x1b[?25l";
const std::string kPleaseSpecify =
    "please specify file to play (or use --server to start and wait for something to play).\r\n";

std::unique_ptr<PtyProcess> start_player(const e2e::Sandbox& box, std::vector<std::string> args,
                                         std::map<std::string, std::string> extra_env = {}, int columns = 80) {
  e2e::Options o;
  o.args = std::move(args);
  o.env = box.environment();
  for (const auto& [k, v] : extra_env) o.env[k] = v;
  o.cwd = box.root();
  o.columns = columns;
  return PtyProcess::start(VORL_BINARY, o);
}

void expect_terminal_restored(const PtyProcess& p) {
  termios t = p.terminal_settings();
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ICANON);
}

std::string title_line(const std::string& title) {
  return "\x1b[0;37mplaying \x1b[0;33m" + title + "\x1b[0;37m -";
}

TEST(SettingsEndToEnd, UnusableOptionValuesPrintTheirLineThenShutDown) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("a.wav"), 0.2));
  std::filesystem::create_directory(box.path("folder"));
  const std::string volume = "error: -v/--volume needs a number (0-100)";
  const std::string width = "error: -w/--width needs a number (0 = full width)";
  const std::string bank = "error loading soundbank";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-v"}, volume},
      {{"a.wav", "--volume", "loud"}, volume},
      {{"-v", "1e2", "a.wav"}, volume},
      {{"-w", "-s", "a.wav"}, width},
      {{"a.wav", "--width"}, width},
      {{"-b", "default", "a.wav"}, bank},
      {{"a.wav", "--soundbank", "folder"}, bank},
      {{"a.wav", "-b"}, bank},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto p = start_player(box, args);
    ASSERT_EQ(p->wait_exit(10), 0) << p->output();
    // Nothing is played: the line, then the shutdown sequence.
    EXPECT_EQ(p->output(), kCursorOff + line + "\r\n" + e2e::kShutdownBytes);
    expect_terminal_restored(*p);
  }
}

TEST(SettingsEndToEnd, ConfigurationMessagesComeBeforeTheCommandLine) {
  e2e::Sandbox box;
  box.write_file("config/vorl.conf", "# settings\r\nVolume=50\r\nvolume=50\r\n");
  auto p = start_player(box, {});
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  EXPECT_EQ(p->output(),
            kCursorOff + "Config not understood:\r\nVolume=50\r\n" + kPleaseSpecify + e2e::kShutdownBytes);
}

TEST(SettingsEndToEnd, UnreadableConfigurationIsReportedAndStartUpGoesOn) {
  e2e::Sandbox box;
  // A socket is no folder but cannot be opened as a file, even by root.
  const std::string path = box.config_dir() + "/vorl.conf";
  ASSERT_TRUE(test_support::make_socket_file(path));
  auto p = start_player(box, {"-v"});
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  EXPECT_EQ(p->output(), kCursorOff + "Could not read config: " + path + "\r\n" +
                             "error: -v/--volume needs a number (0-100)\r\n" + e2e::kShutdownBytes);
}

// A line of the file goes to the terminal as titles and paths do: what would set the
// window's title or clear the screen arrives as text.
TEST(SettingsEndToEnd, AMisunderstoodLineReachesTheTerminalWithoutItsSequences) {
  e2e::Sandbox box;
  box.write_file("config/vorl.conf", "\x1b]0;owned\x07=1\n\x1b[2J\x1b[3J=2\n");
  auto p = start_player(box, {});
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  EXPECT_EQ(p->output(), kCursorOff + "Config not understood:\r\n?]0;owned?=1\r\n" +
                             "Config not understood:\r\n?[2J?[3J=2\r\n" + kPleaseSpecify + e2e::kShutdownBytes);
}

// A configuration folder that others can write to may hold their file: it is reported
// and not read, as an unreadable file is.
TEST(SettingsEndToEnd, AConfigurationFolderOpenToOthersIsReportedAndNotRead) {
  e2e::Sandbox box;
  const std::string path = box.write_file("config/vorl.conf", "server=true\n");
  ASSERT_EQ(::chmod(box.config_dir().c_str(), 0777), 0);
  auto p = start_player(box, {});
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  EXPECT_EQ(p->output(), kCursorOff + "Could not read config: " + path + "\r\n" + kPleaseSpecify + e2e::kShutdownBytes);
  expect_terminal_restored(*p);
}

// Largest sample magnitude that SDL's disk driver captured (the player's output
// format is 32-bit float).
float captured_peak(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  float peak = 0, sample;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
    if (std::isfinite(sample)) peak = std::max(peak, std::fabs(sample));
  return peak;
}

// Plays `tone` once to its end with the given configuration file and options and
// answers the loudest sample that reached the output.
float play_and_measure(const std::string& config, std::vector<std::string> args) {
  e2e::Sandbox box;
  if (!e2e::write_wav(box.path("tone.wav"), 0.4, 48000)) {
    ADD_FAILURE() << "cannot write the tone";
    return -1;
  }
  if (!config.empty()) box.write_file("config/vorl.conf", config);
  args.push_back("tone.wav");
  const std::string capture = box.path("out.raw");
  auto p = start_player(box, args, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
  EXPECT_EQ(p->wait_exit(15), 0) << p->output();
  return captured_peak(capture);
}

TEST(SettingsEndToEnd, AnOptionReplacesTheConfigurationVolume) {
  const float full = play_and_measure("", {"-v", "100"});
  ASSERT_GT(full, 0.1f) << "the tone did not reach the output";
  const float from_config = play_and_measure("volume=80\n", {});
  const float overridden = play_and_measure("volume=80\n", {"-v", "30"});
  EXPECT_NEAR(from_config / full, 0.8, 0.02);
  EXPECT_NEAR(overridden / full, 0.3, 0.02);
}

TEST(SettingsEndToEnd, RepeatOneAndTheWidthCapFromTheCommandLine) {
  e2e::Sandbox box;
  const std::string name = "a-name-of-sixty-columns-for-the-title-of-the-track-to-be-cut";
  ASSERT_EQ(name.size(), 60u);
  ASSERT_TRUE(e2e::write_wav(box.path(name + ".wav"), 1.4, 8000, 1));
  ASSERT_TRUE(e2e::write_wav(box.path("second.wav"), 1.4, 8000, 1));
  auto p = start_player(box, {"-v", "30", "-r", "1", "-w", "60", name + ".wav", "second.wav"}, {}, 120);
  // 60 columns: 15 of them for the state word and the time, 45 for the title.
  ASSERT_TRUE(p->read_until(title_line(name.substr(0, 45)), 10)) << p->output();
  // Repeat one: the time left of the short track goes round again and again (the title
  // scrolls meanwhile), and the next track never starts.
  auto left = [](int s) {
    return [s](const e2e::StatusRow& r) { return r.state == "playing " && r.has_time && !r.elapsed && r.seconds == s; };
  };
  size_t at = 0;
  EXPECT_TRUE(e2e::wait_for_row(*p, left(1), 10, at, &at)) << p->output();
  EXPECT_TRUE(e2e::wait_for_row(*p, left(0), 10, at, &at)) << p->output();
  EXPECT_TRUE(e2e::wait_for_row(*p, left(1), 10, at, &at)) << p->output();
  EXPECT_TRUE(e2e::wait_for_row(*p, left(0), 10, at, &at)) << p->output();
  EXPECT_TRUE(e2e::wait_for_row(*p, left(1), 10, at, &at)) << p->output();
  EXPECT_EQ(p->output().find("second"), std::string::npos) << p->output();
  EXPECT_EQ(p->output().find(title_line(name.substr(0, 46))), std::string::npos);
  p->send_keys("q");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  expect_terminal_restored(*p);
}

}  // namespace
