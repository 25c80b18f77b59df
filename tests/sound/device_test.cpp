// The sound layer on SDL's own drivers: the disk driver captures exactly what was
// played; the silent driver stands in when no device opens, paced in real time; and a
// process may end while a sound plays. The child roads run this same binary again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sound/sound.h"
#include "sound/sound_testing.h"
#include "tests/sound/fixtures.h"

extern char** environ;

namespace {

// Threads of this process whose name starts with `prefix`.
int threads_named(const std::string& prefix) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

// Child road: a sound paused for a while gives up the output device (its thread would
// wake at every period for nothing), and plays on from where it was when resumed.
// Waits for `done`, up to twenty seconds: a failing device probed under
// ThreadSanitizer on a machine busy on every core can take seconds to give up.
template <class F>
bool within_seconds(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Whether the position, once moving, never runs ahead of the clock (the silent driver
// must not run free) and keeps moving. How far it gets is not asked: a loaded machine
// may hold the audio thread back for a while. The clock is read around the two
// positions, so the time between them is never more than what was measured; a period
// may count on either side of the start.
bool keeps_pace(int32_t h) {
  auto start = std::chrono::steady_clock::now();
  double from = sound_elapsed(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  double moved = sound_elapsed(h) - from;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (moved > wall + 0.05 + 1024.0 / 48000) return false;
  return within_seconds([&] { return sound_elapsed(h) > from; });
}

[[noreturn]] void pause_and_resume(int32_t h) {
  if (!within_seconds([&] { return sound_elapsed(h) > 0.1; })) std::_Exit(10);
  if (threads_named("SDLAudio") == 0) std::_Exit(10);
  sound_pause(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double held = sound_elapsed(h);
  if (!within_seconds([] { return threads_named("SDLAudio") == 0; })) std::_Exit(11);
  if (sound_elapsed(h) != held || sound_playing(h) != 0) std::_Exit(12);
  sound_play(h);
  // The device opens again; the pace counts from its first period.
  if (!within_seconds([&] { return sound_elapsed(h) > held; })) std::_Exit(13);
  if (!keeps_pace(h)) std::_Exit(14);
  if (sound_playing(h) != -1) std::_Exit(13);
  std::exit(0);
}

// Child road: play a tone for a moment, report through the exit status whether the
// position moved in real time, and end the process while the sound still plays.
const bool child_ran = [] {
  const char* tone = std::getenv("VORL_SOUND_CHILD_TONE");
  if (!tone) return false;
  int32_t h = sound_open(tone);
  if (!h) std::_Exit(2);
  sound_play(h);
  if (std::getenv("VORL_SOUND_CHILD_PAUSE")) pause_and_resume(h);
  if (std::getenv("VORL_SOUND_CHILD_TO_END")) {
    for (int i = 0; i < 1000 && sound_playing(h); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (sound_playing(h) || sound_elapsed(h) != sound_length(h)) std::_Exit(5);
    std::exit(0);
  }
  // The output opens once the sound plays (after trying the device that fails, when
  // one does); the pace counts from its first period.
  if (!within_seconds([&] { return sound_elapsed(h) > 0; })) std::_Exit(6);
  if (!keeps_pace(h)) std::_Exit(4);
  if (sound_playing(h) != -1) std::_Exit(3);
  std::exit(0);
}();

struct ChildResult {
  int status = -1;
  std::string output;
};

ChildResult run_child(const std::string& tone, const std::vector<std::string>& env_extra) {
  std::string out_path = fixtures::path("child-output");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "SDL_", 4) != 0 && std::strncmp(*e, "AUDIODEV=", 9) != 0) env.emplace_back(*e);
  }
  env.push_back("VORL_SOUND_CHILD_TONE=" + tone);
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=-*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  ChildResult r;
  if (posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  // A minute at most: the child's own waits end well before on any machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (r.status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  auto bytes = fixtures::read_bytes(out_path);
  r.output.assign(bytes.begin(), bytes.end());
  return r;
}

std::string long_tone() {
  fixtures::Tone t;
  t.seconds = 20;  // outlasts every wait of the child, which ends it playing
  std::string p = fixtures::path("long.wav");
  EXPECT_TRUE(fixtures::write_tone(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, t));
  return p;
}

TEST(SoundDevice, SilentDriverIsPacedAndExitWhilePlayingIsClean) {
  ChildResult r = run_child(long_tone(), {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
}

TEST(SoundDevice, PausedSoundGivesUpTheDeviceAndResumesWhereItWas) {
  ChildResult r = run_child(long_tone(), {"SDL_AUDIODRIVER=dummy", "VORL_SOUND_CHILD_PAUSE=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
}

TEST(SoundDevice, NoUsableDeviceFallsBackToTheSilentDriverQuietly) {
  ChildResult r = run_child(long_tone(), {"SDL_AUDIODRIVER=alsa", "AUDIODEV=vorl_no_such_device"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");  // not even ALSA's own complaints
}

// The disk driver gives up its device when a write fails; writing to /dev/full, every
// write fails. The sound goes on through the replacement device to its end.
TEST(SoundDevice, LostDeviceIsReplacedAndTheSoundPlaysOn) {
  fixtures::Tone t;
  t.seconds = 0.5;
  std::string p = fixtures::path("short.wav");
  ASSERT_TRUE(fixtures::write_tone(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, t));
  ChildResult r = run_child(p, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/full", "VORL_SOUND_CHILD_TO_END=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
}

// The disk driver's capture once it holds `seconds` of sound after its first audible
// frame and a period (1024 frames) more: the driver writes each period after the mixer
// has made it, so the period that carried the end is then in the file. Waits up to ten
// seconds; what is there by then otherwise.
std::vector<float> capture_holding(const std::string& path, double seconds, int rate) {
  std::vector<float> out;
  for (int i = 0; i < 1000; ++i) {
    auto bytes = fixtures::read_bytes(path);
    out.assign(bytes.size() / sizeof(float), 0.0f);
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    size_t first = 0;
    while (first < out.size() / 2 && std::fabs(out[2 * first]) <= 1e-4) ++first;
    if (first < out.size() / 2 && out.size() / 2 >= first + static_cast<size_t>(seconds * rate) + 1024) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

TEST(SoundDevice, DiskDriverCapturesWhatWasPlayed) {
  std::string capture = fixtures::path("capture.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  fixtures::Tone t;
  t.seconds = 0.3;
  t.freq = 440;
  t.amp = 0.5;
  std::string p = fixtures::path("disk.wav");
  ASSERT_TRUE(fixtures::write_tone(p, SF_FORMAT_WAV | SF_FORMAT_FLOAT, t));
  int32_t h = sound_open(p);
  ASSERT_NE(h, 0);
  sound_set_volume(h, 0.5f);
  sound_play(h);
  for (int i = 0; i < 300 && sound_playing(h); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), 0.3);
  sound_close(h);

  int rate = sound_testing_output_rate();
  ASSERT_GT(rate, 0);
  std::vector<float> out = capture_holding(capture, 0.3, rate);
  size_t first = SIZE_MAX, last = 0;
  for (size_t i = 0; i < out.size() / 2; ++i) {
    if (std::fabs(out[2 * i]) > 1e-4) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_NE(first, SIZE_MAX);
  EXPECT_NEAR(double(last - first) / rate, 0.3, 0.01);
  EXPECT_NEAR(fixtures::frequency(out, 0, rate, first + 256, last), 440.0, 2.0);
  EXPECT_NEAR(fixtures::rms(out, 0, first + 256, last), 0.25 / std::sqrt(2.0), 0.005);
}

}  // namespace
