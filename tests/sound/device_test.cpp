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
// Waits up to three seconds for `done`.
template <class F>
bool within_seconds(F done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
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
  double from = sound_elapsed(h);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double moved = sound_elapsed(h) - from;
  if (sound_playing(h) != -1) std::_Exit(13);
  if (moved < wall * 0.5 || moved > wall + 0.05 + 1024.0 / 48000) std::_Exit(14);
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
  for (int i = 0; i < 3000 && sound_elapsed(h) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double from = sound_elapsed(h);
  if (from == 0) std::_Exit(6);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double pos = sound_elapsed(h) - from;
  if (sound_playing(h) != -1) std::_Exit(3);
  // Never ahead of the clock (the silent driver must not run free), and not stalled;
  // a loaded machine may hold the audio thread back a little. A period may count on
  // either side of the start.
  if (pos < wall * 0.5 || pos > wall + 0.05 + 1024.0 / 48000) std::_Exit(4);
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
  for (int i = 0; i < 1000; ++i) {  // ten seconds at most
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
  t.seconds = 5;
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
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int rate = sound_testing_output_rate();
  ASSERT_GT(rate, 0);
  auto bytes = fixtures::read_bytes(capture);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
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
