// The player binary in a pseudo-terminal: start-up roads, playing files in order,
// the ways out, and the terminal as the player leaves it.
#include <signal.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"
#include "tests/e2e/screen.h"
#include "tests/sound/fixtures.h"

namespace {

using e2e::PtyProcess;

const std::string kPleaseSpecify =
    "please specify file to play (or use --server to start and wait for something to play).\r\n";

std::unique_ptr<PtyProcess> start_player(const e2e::Sandbox& box, std::vector<std::string> args) {
  e2e::Options o;
  o.args = std::move(args);
  o.env = box.environment();
  o.cwd = box.root();
  return PtyProcess::start(VORL_BINARY, o);
}

// Echo and line mode are on again, as a shell expects them.
void expect_terminal_restored(const PtyProcess& p) {
  termios t = p.terminal_settings();
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_iflag & ICRNL);
}

// The title line of a track shown by its file name.
std::string title_line(const std::string& title) {
  return "\x1b[0;37mplaying \x1b[0;33m" + title + "\x1b[0;37m -";
}

TEST(PlayerEndToEnd, NoArgumentsAsksForAFile) {
  e2e::Sandbox box;
  auto p = start_player(box, {});
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  // The cursor was hidden, the line printed, then the shutdown sequence.
  EXPECT_EQ(p->output(), std::string("\x1b[?25l") + kPleaseSpecify + e2e::kShutdownBytes);
  expect_terminal_restored(*p);
}

TEST(PlayerEndToEnd, PlaysTwoFilesInOrderAndExits) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("first.wav"), 0.5));
  ASSERT_TRUE(e2e::write_wav(box.path("second.wav"), 0.5));
  auto p = start_player(box, {"first.wav", "second.wav"});
  ASSERT_EQ(p->wait_exit(15), 0) << p->output();
  const std::string& out = p->output();
  size_t first = out.find(title_line("first"));
  size_t second = out.find(title_line("second"));
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_EQ(out.find(title_line("first"), second), std::string::npos) << "first played once";
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_EQ(out.rfind(e2e::kShutdownBytes), out.size() - std::string(e2e::kShutdownBytes).size());
  expect_terminal_restored(*p);
}

// A MIDI track's last notes ring out (their release, the reverb) before the next track
// starts, as the ear gets them from the output: the sound after the music's last event
// dies away, with no cut.
TEST(PlayerEndToEnd, MidiTrackRingsOutBeforeTheNextOne) {
  e2e::Sandbox box;
  fixtures::write_bytes(box.path("ringing.mid"), fixtures::make_midi_notes({60, 64, 67}, 0.5));  // 1.5 s
  test_support::Wav quiet;
  quiet.seconds = 1;
  quiet.rate = 48000;
  quiet.silent = true;
  ASSERT_TRUE(test_support::write_wav(box.path("quiet.wav"), quiet));
  const std::string capture = box.path("out.raw");
  auto p = e2e::start_vorl(box, {"ringing.mid", "quiet.wav"}, 80,
                           {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
  ASSERT_EQ(p->wait_exit(30), 0) << p->output();
  EXPECT_LT(p->output().find(title_line("ringing")), p->output().find(title_line("quiet")));
  std::ifstream in(capture, std::ios::binary);
  std::vector<float> s;
  for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) s.push_back(v);
  size_t first = 0, last = s.size();
  while (first < s.size() && s[first] == 0.0f) ++first;
  while (last > first && s[last - 1] == 0.0f) --last;
  ASSERT_LT(first, last) << "nothing reached the disk driver";
  constexpr double kSamplesPerSecond = e2e::kCaptureBytesPerSecond / 4.0;
  EXPECT_GT(static_cast<double>(last - first) / kSamplesPerSecond, 1.6);
  EXPECT_LT(static_cast<double>(last - first) / kSamplesPerSecond, 1.5 + 5.1);
  float end_peak = 0;
  for (size_t i = last - std::min(last - first, size_t(kSamplesPerSecond / 100)); i < last; ++i)
    end_peak = std::max(end_peak, std::fabs(s[i]));
  EXPECT_LT(end_peak, 1e-4) << "the last 10 ms";
}

// Files that hold no samples at all (a bare WAV header, an Ogg Vorbis stream of headers
// only, a FLAC stream header) each end as soon as they start, and the next entry plays.
TEST(PlayerEndToEnd, FilesWithNoSamplesMoveOnToTheNext) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("none.wav"), 0));
  ASSERT_TRUE(test_support::write_samples(box.path("none.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, {}));
  // What the FLAC encoder writes for no samples: its stream header alone.
  std::string flac = {'f', 'L', 'a', 'C', '\x80', 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x0B, '\xB8', 0x02, '\xF0'};
  flac.resize(flac.size() + 4 + 16, 0);
  std::ofstream(box.path("none.flac"), std::ios::binary) << flac;
  ASSERT_TRUE(e2e::write_wav(box.path("last.wav"), 0.5));
  auto p = start_player(box, {"none.wav", "none.ogg", "none.flac", "last.wav"});
  ASSERT_EQ(p->wait_exit(15), 0) << p->output();
  const std::string& out = p->output();
  size_t at = 0;
  for (const char* title : {"none", "last"}) {
    at = out.find(title_line(title), at);
    ASSERT_NE(at, std::string::npos) << title << "\n" << out;
  }
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

TEST(PlayerEndToEnd, SigtermWhilePlayingEndsThroughTheShutdownSequence) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("long.wav"), 30));
  auto p = start_player(box, {"long.wav"});
  ASSERT_TRUE(p->read_until(title_line("long"), 10)) << p->output();
  // Echo and line mode are off while the player runs.
  termios running = p->terminal_settings();
  EXPECT_FALSE(running.c_lflag & ECHO);
  EXPECT_FALSE(running.c_lflag & ICANON);
  p->send_signal(SIGTERM);
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  const std::string& out = p->output();
  EXPECT_EQ(out.rfind(e2e::kShutdownBytes), out.size() - std::string(e2e::kShutdownBytes).size());
  expect_terminal_restored(*p);
}

TEST(PlayerEndToEnd, EscKeyQuits) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("long.wav"), 30));
  auto p = start_player(box, {"long.wav"});
  ASSERT_TRUE(p->read_until(title_line("long"), 10)) << p->output();
  p->send_keys("\x1b");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  expect_terminal_restored(*p);
}

TEST(PlayerEndToEnd, UnplayableFileEndsWithItsErrorAfterTheDisplayIsErased) {
  e2e::Sandbox box;
  box.write_file("bad.wav", "this is no sound at all");
  auto p = start_player(box, {"bad.wav"});
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  std::string tail = std::string(e2e::kShutdownBytes) + "Error: could not open file bad.wav\r\n";
  ASSERT_GE(p->output().size(), tail.size()) << p->output();
  EXPECT_EQ(p->output().substr(p->output().size() - tail.size()), tail);
}

TEST(PlayerEndToEnd, StatusFollowsTheTerminalWidth) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("a-rather-long-file-name-for-this.wav"), 30));
  e2e::Options o;
  o.args = {"a-rather-long-file-name-for-this.wav"};
  o.env = box.environment();
  o.cwd = box.root();
  o.columns = 120;
  auto p = PtyProcess::start(VORL_BINARY, o);
  ASSERT_TRUE(p->read_until(title_line("a-rather-long-file-name-for-this"), 10)) << p->output();
  // 30 columns: 8 for the state word, 7 for the time, 15 for the scrolling title.
  size_t from = p->output().size();
  p->resize(30, 24);
  EXPECT_TRUE(p->read_until(title_line("a-rather-long-f"), 5, from)) << p->output().substr(from);
  p->send_signal(SIGINT);
  EXPECT_EQ(p->wait_exit(10), 0);
}

// Job control through a real shell: Ctrl+Z gives the shell its terminal back with the
// cursor shown, "fg" brings the player's mode and display back.
TEST(PlayerEndToEnd, SuspendedFromTheShellAndBroughtBack) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("long.wav"), 30));
  e2e::Options o;
  o.args = {"--norc", "--noprofile", "--noediting", "-i"};
  o.env = box.environment();
  o.env["PS1"] = "prompt> ";
  o.cwd = box.root();
  auto sh = PtyProcess::start("/bin/bash", o);
  ASSERT_TRUE(sh->read_until("prompt> ", 10)) << sh->output();
  sh->send_keys(std::string(VORL_BINARY) + " long.wav\n");
  ASSERT_TRUE(sh->read_until(title_line("long"), 10)) << sh->output();
  EXPECT_FALSE(sh->terminal_settings().c_lflag & ECHO);

  size_t from = sh->output().size();
  sh->send_keys("\x1a");
  ASSERT_TRUE(sh->read_until("prompt> ", 10, from)) << sh->output().substr(from);
  EXPECT_NE(sh->output().find("\x1b[?25h", from), std::string::npos);
  expect_terminal_restored(*sh);

  from = sh->output().size();
  sh->send_keys("fg\n");
  ASSERT_TRUE(sh->read_until(title_line("long"), 10, from)) << sh->output().substr(from);
  EXPECT_NE(sh->output().find("\x1b[?25l", from), std::string::npos);
  termios playing = sh->terminal_settings();
  EXPECT_FALSE(playing.c_lflag & ECHO);
  EXPECT_FALSE(playing.c_lflag & ICANON);

  from = sh->output().size();
  sh->send_keys("\x1b");
  ASSERT_TRUE(sh->read_until("prompt> ", 10, from)) << sh->output().substr(from);
  EXPECT_NE(sh->output().find(e2e::kShutdownBytes, from), std::string::npos);
  expect_terminal_restored(*sh);
  sh->send_keys("exit\n");
  EXPECT_EQ(sh->wait_exit(10), 0);
}

}  // namespace
