// The configuration file and the command line together, through the real binary: the
// file's value replaces the default, an option replaces the file's value, the file can
// switch a flag off and an option only on, and of two lines the later one stands.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"
#include "tests/e2e/screen.h"

namespace {

using e2e::PtyProcess;
using e2e::StatusRow;

const std::string kCursorOff = "\x1b[?25l";

struct Combination {
  std::string name;
  std::string config;
  std::vector<std::string> args;  // tracks: a.wav and b.wav of a second, long.wav of 20 seconds
  int columns;
  // Watches the player; answers whether it is still to be sent "--quit".
  std::function<bool(PtyProcess&, const e2e::Sandbox&)> verify;
};

void PrintTo(const Combination& c, std::ostream* os) { *os << c.name; }

using e2e::playing;

// The title shows a, then b, then a again: the playlist came round.
bool comes_round(PtyProcess& p, const e2e::Sandbox&) {
  size_t at = 0;
  EXPECT_TRUE(e2e::wait_for_row(p, playing("a"), 10, at, &at)) << p.output();
  EXPECT_TRUE(e2e::wait_for_row(p, playing("b"), 5, at, &at));
  EXPECT_TRUE(e2e::wait_for_row(p, playing("a"), 5, at, &at));
  return true;
}

// a starts again and again; b never comes.
bool repeats_one(PtyProcess& p, const e2e::Sandbox&) {
  size_t at = 0;
  auto a_left = [](int s) { return [s](const StatusRow& r) { return r.title == "a" && r.has_time && r.seconds == s; }; };
  EXPECT_TRUE(e2e::wait_for_row(p, a_left(1), 10, at, &at)) << p.output();
  EXPECT_TRUE(e2e::wait_for_row(p, a_left(0), 5, at, &at));
  EXPECT_TRUE(e2e::wait_for_row(p, a_left(1), 5, at, &at));
  EXPECT_TRUE(e2e::wait_for_row(p, a_left(0), 5, at, &at));
  EXPECT_EQ(p.output().find("playing \x1b[0;33mb"), std::string::npos);
  return true;
}

// The title lines are `columns` wide once the first frame is drawn.
std::function<bool(PtyProcess&, const e2e::Sandbox&)> width(int columns) {
  return [columns](PtyProcess& p, const e2e::Sandbox&) {
    EXPECT_TRUE(p.read_until("\x1b[F", 10)) << p.output();
    EXPECT_TRUE(e2e::type_and_wait_passes(p, "", 6)) << p.output();
    EXPECT_EQ(e2e::title_line_widths(p.output(), 0), std::vector<int>{columns});
    return true;
  };
}

// Rainbow colours on the title line, or the plain title colour.
std::function<bool(PtyProcess&, const e2e::Sandbox&)> rainbow(bool on) {
  return [on](PtyProcess& p, const e2e::Sandbox&) {
    EXPECT_TRUE(p.read_until("\x1b[F", 10)) << p.output();
    const std::string& out = p.output();
    EXPECT_EQ(out.find("\x1b[0;33mlong") == std::string::npos, on);
    EXPECT_EQ(out.find("\x1b[0m\x1b[0;37m -") != std::string::npos, on);
    return true;
  };
}

// Standing by with nothing to play.
bool stands_by(PtyProcess& p, const e2e::Sandbox&) {
  EXPECT_TRUE(e2e::wait_for_row(
      p, [](const StatusRow& r) { return r.state == "waiting " && r.title == "standing by"; }, 10, 0))
      << p.output();
  EXPECT_TRUE(e2e::type_and_wait_passes(p, "", 6)) << p.output();
  EXPECT_FALSE(p.exited());
  return true;
}

// Plays a to its end and goes without drawing anything.
bool draws_nothing(PtyProcess& p, const e2e::Sandbox&) {
  EXPECT_EQ(p.wait_exit(10), 0);
  EXPECT_EQ(p.output(), kCursorOff + e2e::kShutdownBytes);
  return false;
}

bool asks_for_a_file(PtyProcess& p, const e2e::Sandbox&) {
  EXPECT_EQ(p.wait_exit(10), 0);
  EXPECT_NE(p.output().find("please specify file to play"), std::string::npos) << p.output();
  return false;
}

class Settings : public ::testing::TestWithParam<Combination> {};

TEST_P(Settings, Combine) {
  const Combination& c = GetParam();
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("a.wav"), 1.4, 8000, 1));
  ASSERT_TRUE(e2e::write_wav(box.path("b.wav"), 1.4, 8000, 1));
  ASSERT_TRUE(e2e::write_wav(box.path("long.wav"), 20, 8000, 1));
  const std::string name = std::string(150, 'w');
  ASSERT_TRUE(e2e::write_wav(box.path(name + ".wav"), 20, 8000, 1));
  box.write_file("config/vorl.conf", c.config);
  std::vector<std::string> args = c.args;
  for (auto& a : args)
    if (a == "wide.wav") a = name + ".wav";
  auto p = e2e::start_vorl(box, args, c.columns);
  if (c.verify(*p, box)) {
    EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
    EXPECT_EQ(p->wait_exit(10), 0) << p->output();
  }
  e2e::expect_left_clean(*p);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigurationAndOptions, Settings,
    ::testing::Values(
        Combination{"NyanFromTheFile", "nyan=true\n", {"long.wav"}, 80, rainbow(true)},
        Combination{"NyanSwitchedOffByALaterLine", "nyan=true\nnyan=false\n", {"long.wav"}, 80, rainbow(false)},
        Combination{"NyanOptionOverAnOffFile", "nyan=false\n", {"-N", "long.wav"}, 80, rainbow(true)},
        Combination{"ServerFromTheFile", "server=true\n", {}, 80, stands_by},
        Combination{"ServerSwitchedOffByALaterLine", "server=true\r\nserver=false\r\n", {}, 80, asks_for_a_file},
        Combination{"ServerOptionOverAnOffFile", "server=yes\n", {"--server"}, 80, stands_by},
        Combination{"NoOutputFromTheFile", "nooutput=true\n", {"a.wav"}, 80, draws_nothing},
        Combination{"NoOutputOptionOverAnOffFile", "nooutput=false\n", {"a.wav", "-n"}, 80, draws_nothing},
        Combination{"RepeatAllOptionOverRepeatOneInTheFile", "repeat=1\n", {"-r", "a.wav", "b.wav"}, 80, comes_round},
        Combination{"RepeatOneOptionOverRepeatAllInTheFile", "repeat=true\n", {"-r", "1", "a.wav", "b.wav"}, 80,
                    repeats_one},
        Combination{"RepeatAllFromTheFile", "repeat=true\n", {"a.wav", "b.wav"}, 80, comes_round},
        Combination{"MaxwidthAfterWidthStands", "width=100\nmaxwidth=60\n", {"wide.wav"}, 120, width(60)},
        Combination{"WidthOptionOverTheFile", "width=30\n", {"-w", "50", "wide.wav"}, 120, width(50)},
        Combination{"ZeroWidthOptionLiftsTheFilesCap", "maxwidth=40\n", {"wide.wav", "-w", "0"}, 120, width(120)},
        Combination{"CapWiderThanTheTerminal", "width=300\n", {"wide.wav"}, 120, width(120)},
        Combination{"WidthFromTheFileWraps", "width=65616\n", {"wide.wav"}, 120, width(80)}),
    [](const ::testing::TestParamInfo<Combination>& info) { return info.param.name; });

// Eight entries in order a-h; the listing of the running player.
std::vector<std::string> play_and_list(const std::string& config, std::vector<std::string> extra) {
  e2e::Sandbox box;
  std::vector<std::string> args = extra;
  e2e::write_tracks(box, e2e::eight_tracks());
  for (const std::string& name : e2e::names(e2e::eight_tracks())) args.push_back(name);
  box.write_file("config/vorl.conf", config);
  auto p = e2e::start_vorl(box, args);
  std::vector<std::string> entries;
  std::string current;
  if (!p->read_until("\x1b[F", 10)) {
    ADD_FAILURE() << p->output();
    return entries;
  }
  const std::string out = e2e::remote(box, {"--playlist"});
  size_t pos = out.find("\r\n");
  while (pos != std::string::npos && pos + 2 < out.size()) {
    size_t end = out.find("\r\n", pos + 2);
    std::string line = out.substr(pos + 2, end - pos - 2);
    if (line.rfind("-> ", 0) == 0) current = line.substr(3);
    entries.push_back(line.substr(3));
    pos = end;
  }
  // The first entry of the shuffled order is the one that plays.
  EXPECT_EQ(current, entries.empty() ? std::string("(none)") : entries[0]);
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  EXPECT_EQ(p->wait_exit(10), 0);
  return entries;
}

TEST(ConfigurationAndOptions, ShuffleFromTheFileOrFromTheOption) {
  const std::vector<std::string> in_order = {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav", "g.wav", "h.wav"};
  // Off: "true" is the only word for on.
  EXPECT_EQ(play_and_list("shuffle=True\n", {}), in_order);
  EXPECT_EQ(play_and_list("shuffle=1\n", {}), in_order);
  // On: eight entries keep their order once in 40320 shuffles.
  EXPECT_NE(play_and_list("shuffle=true\n", {}), in_order);
  EXPECT_NE(play_and_list("shuffle=false\n", {"-s"}), in_order);
}

}  // namespace
