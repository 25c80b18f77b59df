// Every way out of the player, taken as a person would take it: each must leave the
// terminal as the shell had it, release the control channel so that the next player
// can start, and end with exit status 0.
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"
#include "tests/e2e/screen.h"

namespace {

using e2e::PtyProcess;

struct Road {
  std::string name;
  std::vector<std::string> args;  // "tone.wav" is a 1-second track, "short.wav" 0.3 seconds
  std::string config;             // vorl.conf, "" for none; "bad.wav" is no sound
  // Taken once the display is up; empty for roads that end before it.
  std::function<void(PtyProcess&, const e2e::Sandbox&)> act;
  // What the player prints last, after the shutdown sequence or (starting with "^")
  // before it, as a pattern.
  std::string last_line;
};

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

void key(PtyProcess& p, const std::string& bytes) { p.send_keys(bytes); }


class WayOut : public ::testing::TestWithParam<Road> {};

TEST_P(WayOut, RestoresTheTerminalAndReleasesTheChannel) {
  const Road& road = GetParam();
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("tone.wav"), 1, 8000, 1));
  ASSERT_TRUE(e2e::write_wav(box.path("short.wav"), 0.3, 8000, 1));
  box.write_file("bad.wav", "not a sound");
  if (!road.config.empty()) box.write_file("config/vorl.conf", road.config);
  auto p = e2e::start_vorl(box, road.args);
  if (road.act) {
    ASSERT_TRUE(p->read_until("\x1b[K\x1b[F", 10)) << p->output();
    // Echo and line mode are off while the display runs.
    termios running = p->terminal_settings();
    EXPECT_FALSE(running.c_lflag & ECHO);
    EXPECT_FALSE(running.c_lflag & ICANON);
    road.act(*p, box);
  }
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  const std::string& out = p->output();
  if (road.last_line.rfind("^", 0) == 0) {
    // A line printed before the shutdown sequence.
    e2e::expect_left_clean(*p);
    const std::string before = out.substr(0, out.size() - std::string(e2e::kShutdownBytes).size());
    EXPECT_TRUE(std::regex_search(before, std::regex(road.last_line.substr(1) + "\r\n$")))
        << ::testing::PrintToString(before);
  } else {
    e2e::expect_left_clean(*p, road.last_line);
  }
  // Nothing else of the display stays on the screen.
  e2e::Screen screen(80, 24);
  screen.feed(out);
  EXPECT_EQ(screen.unknown(), std::vector<std::string>{});
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.scrolled(), 0);
  for (int r = screen.row(); r < 24; ++r) EXPECT_EQ(screen.text(r), "") << "row " << r;
  EXPECT_FALSE(std::filesystem::exists(box.runtime_dir() + "/vorl_ipc")) << "the socket is left behind";
  // The next start is not to fail on the same configuration.
  std::filesystem::remove(box.config_dir() + "/vorl.conf");
  e2e::expect_channel_free(box);
}

const std::string kRuntimeError = "^\x1b\\[0mvorl: runtime error  [0-9]+  on line  [0-9]+ ";

INSTANTIATE_TEST_SUITE_P(
    Roads, WayOut,
    ::testing::Values(
        Road{"QKey", {"tone.wav"}, "", [](PtyProcess& p, const e2e::Sandbox&) { key(p, "q"); }, ""},
        Road{"EscKey", {"tone.wav"}, "", [](PtyProcess& p, const e2e::Sandbox&) { key(p, "\x1b"); }, ""},
        Road{"CtrlCTyped", {"tone.wav"}, "", [](PtyProcess& p, const e2e::Sandbox&) { key(p, "\x03"); }, ""},
        Road{"Sigint", {"tone.wav"}, "", [](PtyProcess& p, const e2e::Sandbox&) { p.send_signal(SIGINT); }, ""},
        Road{"Sigterm", {"tone.wav"}, "", [](PtyProcess& p, const e2e::Sandbox&) { p.send_signal(SIGTERM); }, ""},
        Road{"Sighup", {"tone.wav"}, "", [](PtyProcess& p, const e2e::Sandbox&) { p.send_signal(SIGHUP); }, ""},
        Road{"Sigquit", {"tone.wav"}, "", [](PtyProcess& p, const e2e::Sandbox&) { p.send_signal(SIGQUIT); }, ""},
        Road{"CtrlBackslashTyped", {"tone.wav"}, "", [](PtyProcess& p, const e2e::Sandbox&) { key(p, "\x1c"); }, ""},
        Road{"QuitFromAnotherInvocation", {"tone.wav"}, "",
             [](PtyProcess&, const e2e::Sandbox& box) { EXPECT_EQ(e2e::remote(box, {"--quit"}), ""); }, ""},
        Road{"QuitWhileStandingBy", {"--server"}, "",
             [](PtyProcess&, const e2e::Sandbox& box) { EXPECT_EQ(e2e::remote(box, {"--quit"}), ""); }, ""},
        Road{"EndOfThePlaylist", {"short.wav", "short.wav"}, "",
             [](PtyProcess&, const e2e::Sandbox&) {}, ""},
        Road{"EndAfterAnEntryFailed", {"short.wav", "bad.wav"}, "", [](PtyProcess&, const e2e::Sandbox&) {},
             "Error: could not open file bad.wav\r\n"},
        Road{"OptionError", {"tone.wav", "-v", "loud"}, "", nullptr,
             "^error: -v/--volume needs a number \\(0-100\\)"},
        Road{"NothingToPlay", {}, "", nullptr,
             "^please specify file to play \\(or use --server to start and wait for something to play\\)\\."},
        // Seventeen hex digits do not fit the 64 bits the number reading holds.
        Road{"RuntimeErrorAtStartUp", {"tone.wav"}, "volume=&H1FFFFFFFFFFFFFFFF\n", nullptr, kRuntimeError}),

    [](const ::testing::TestParamInfo<Road>& info) { return info.param.name; });

// A closed terminal window, a killed tmux pane, a dropped ssh session: the terminal
// is hung up under the player, which gets SIGHUP and whose writes there fail from then
// on. The player still ends in order, and the next start finds the channel free.
TEST(ClosedTerminal, HangsUpThePlayerWhichEndsAndReleasesTheChannel) {
  const std::vector<std::vector<std::string>> starts = {{"tone.wav"}, {"--server"}};
  for (const auto& args : starts) {
    SCOPED_TRACE(args.front());
    e2e::Sandbox box;
    ASSERT_TRUE(e2e::write_wav(box.path("tone.wav"), 30, 8000, 1));
    auto p = e2e::start_vorl(box, args);
    ASSERT_TRUE(p->read_until("\x1b[K\x1b[F", 10)) << p->output();
    p->close_terminal();
    EXPECT_EQ(p->wait_exit(20), 0) << "wait status " << p->wait_status();
    EXPECT_FALSE(std::filesystem::exists(box.runtime_dir() + "/vorl_ipc")) << "the socket is left behind";
    e2e::expect_channel_free(box);
  }
}

}  // namespace
