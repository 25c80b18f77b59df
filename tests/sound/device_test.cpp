// The sound layer on SDL's own drivers: the disk driver captures exactly what was
// played; the silent driver stands in when no device opens, paced in real time; and a
// process may end while a sound plays. The child roads run this same binary again.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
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
// Waits for `done`, by default up to twenty seconds: a failing device probed under
// ThreadSanitizer on a machine busy on every core can take seconds to give up.
template <class F>
bool within_seconds(F done, int seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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

// Whether the disk driver's capture in `path` holds a frame of the ramp's last value
// (see ramp_file).
std::vector<float> read_floats(const std::string& path) {
  auto bytes = fixtures::read_bytes(path);
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

bool holds_ramp_end(const std::string& path, int64_t frames) {
  std::vector<float> out = read_floats(path);
  for (size_t i = 0; i < out.size(); i += 2) {
    if (std::lround(double(out[i]) * double(frames)) == frames - 1) return true;
  }
  return false;
}

bool holds_sound(const std::string& path) {
  std::vector<float> out = read_floats(path);
  return std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; });
}

// Child road: the device is not to be had at first (`first`: the disk driver on
// /dev/full is there but lost at its first write; on a file in a missing folder it
// never opens), so the sound plays on, unheard; then the device comes back (the disk
// driver on a file). Writes to `report` the positions read just before the device came
// back and once its file held sound, and ends once the file holds the sound's end.
[[noreturn]] void device_comes_back(const char* tone, const char* first, const std::string& capture,
                                    const std::string& report) {
  sound_testing_disk_as_device(first);
  int32_t h = sound_open(tone);
  if (!h) std::_Exit(2);
  if (sound_testing_output_rate() != 48000) std::_Exit(20);
  sound_play(h);
  if (!within_seconds([&] { return sound_elapsed(h) > 0.5; }, 10)) std::_Exit(21);
  double before = sound_elapsed(h);
  sound_testing_disk_as_device(capture.c_str());
  if (!within_seconds([&] { return holds_sound(capture); }, 10)) std::_Exit(22);
  double after = sound_elapsed(h);
  if (!within_seconds([&] { return sound_playing(h) == 0; }, 10)) std::_Exit(23);
  if (sound_elapsed(h) != sound_length(h)) std::_Exit(24);
  auto frames = static_cast<int64_t>(std::lround(sound_length(h) * 48000));
  if (!within_seconds([&] { return holds_ramp_end(capture, frames); }, 10)) std::_Exit(25);
  std::ofstream(report) << std::setprecision(17) << before << ' ' << after << '\n';
  std::exit(0);
}

// Plays the sound to its end; false when it does not end, or not at its length.
bool plays_to_its_end(int32_t h) {
  sound_play(h);
  return within_seconds([&] { return sound_playing(h) == 0; }, 20) && sound_elapsed(h) == sound_length(h);
}

// Child road, on the disk driver writing to `capture`: the 44.1 kHz `first` is the first
// sound, so the device opens at its rate; `second`, a 48 kHz sound opened while the
// first is heard, is made for the rate the device has, but started once the first has
// ended it sets the rate afresh, and the device opens again (writing to `capture2`).
[[noreturn]] void rate_follows_first_sound(const char* first, const char* second, const std::string& capture) {
  sound_testing_disk_as_device(capture.c_str());
  int32_t a = sound_open(first);
  if (!a) std::_Exit(2);
  if (sound_testing_output_rate() != 44100) std::_Exit(30);
  sound_play(a);
  if (!within_seconds([&] { return sound_elapsed(a) > 0.2; })) std::_Exit(31);
  int32_t b = sound_open(second);
  if (!b) std::_Exit(2);
  if (sound_testing_output_rate() != 44100) std::_Exit(32);
  if (sound_length(b) != 0.5) std::_Exit(33);
  if (!within_seconds([&] { return sound_playing(a) == 0; })) std::_Exit(34);
  // The period that carried the end reaches the file.
  auto frames = static_cast<int64_t>(std::lround(sound_length(a) * 44100));
  if (!within_seconds([&] { return holds_ramp_end(capture, frames); }, 10)) std::_Exit(35);
  sound_testing_disk_as_device((capture + "2").c_str());
  if (!plays_to_its_end(b)) std::_Exit(36);
  if (sound_testing_output_rate() != 48000) std::_Exit(37);
  for (int32_t h : {a, b}) {
    sound_stop(h);
    sound_close(h);
  }
  if (!within_seconds([] { return sound_testing_live_sounds() == 0; })) std::_Exit(38);
  std::exit(0);
}

// Child road, on the silent driver: a 96 kHz sound (when given) does not set the rate;
// a 44.1 kHz sound does; paused until the device has closed, it no longer holds it, so
// a 48 kHz sound started then sets it, and the paused one, resumed, plays on where it
// was at the new rate.
[[noreturn]] void rate_follows_a_sound_started_alone(const char* first, const char* second) {
  // Above the rate the engine's buffers are sized for, a sound is converted instead.
  if (const char* high = std::getenv("VORL_SOUND_CHILD_HIGH")) {
    int32_t h = sound_open(high);
    if (!h) std::_Exit(2);
    if (sound_testing_output_rate() == 96000) std::_Exit(48);
    sound_close(h);
    if (!within_seconds([] { return sound_testing_live_sounds() == 0; })) std::_Exit(49);
  }
  int32_t a = sound_open(first);
  if (!a) std::_Exit(2);
  if (sound_testing_output_rate() != 44100) std::_Exit(40);
  sound_play(a);
  if (!within_seconds([&] { return sound_elapsed(a) > 0.1; })) std::_Exit(41);
  sound_pause(a);
  if (!within_seconds([] { return threads_named("SDLAudio") == 0; })) std::_Exit(42);
  double held = sound_elapsed(a);
  int32_t b = sound_open(second);
  if (!b) std::_Exit(2);
  if (sound_testing_output_rate() != 48000) std::_Exit(43);
  if (!plays_to_its_end(b)) std::_Exit(44);
  if (sound_elapsed(a) != held) std::_Exit(45);
  sound_play(a);
  if (!within_seconds([&] { return sound_elapsed(a) > held + 0.1; })) std::_Exit(46);
  if (!keeps_pace(a)) std::_Exit(47);
  for (int32_t h : {a, b}) {
    sound_stop(h);
    sound_close(h);
  }
  std::exit(0);
}

// Frames of the disk driver's capture at `path` that are not the ramp of `frames` frames
// (see ramp_file) in order, from the first sounding frame plus `skip` (a fade) to the
// ramp's end; -1 when the capture holds no sound. `from` is where in the ramp it starts.
int64_t ramp_errors(const std::string& path, int64_t frames, size_t skip, int64_t* from = nullptr) {
  std::vector<float> out = read_floats(path);
  size_t first = 0;
  while (first < out.size() / 2 && out[2 * first] == 0.0f) ++first;
  first += skip;
  if (first >= out.size() / 2) return -1;
  int64_t expected = std::lround(double(out[2 * first]) * double(frames)), wrong = 0;
  if (from) *from = expected;
  for (size_t i = first; i < out.size() / 2 && expected < frames; ++i, ++expected) {
    float want = float(double(expected) / double(frames));
    if (out[2 * i] != want || out[2 * i + 1] != want) ++wrong;
  }
  return wrong + (frames - expected);
}

// Child road, on the disk driver standing for a device, one capture file for each time
// it opens (`dir`/N.raw): what a track reaches the ear at, whatever played before it.
// The files are made by the test (OutputNeverNarrowsATrack), which reads the captures.
[[noreturn]] void rates_as_heard(const std::string& dir) {
  auto capture = [&](int n) { sound_testing_disk_as_device((dir + "/" + std::to_string(n) + ".raw").c_str()); };
  auto open = [&](const char* name) {
    int32_t h = sound_open(dir + "/" + name);
    if (!h) std::_Exit(2);
    return h;
  };
  auto done = [](int32_t h) {
    sound_stop(h);
    sound_close(h);
  };
  capture(1);
  // A low-rate sound opens the output at no less than 44.1 kHz, so what follows it while
  // it is still held is not narrowed to its band.
  for (const char* later : {"high96.flac", "song.mod", "song.mid"}) {
    int32_t low = open("low8.wav");
    if (!plays_to_its_end(low)) std::_Exit(3);
    if (sound_testing_output_rate() < 44100) std::_Exit(50);
    int32_t h = open(later);
    if (sound_testing_output_rate() < 44100) std::_Exit(51);
    std::ofstream(dir + "/rate1.txt") << sound_testing_output_rate() << '\n';
    sound_play(h);
    done(low);
    if (!within_seconds([&] { return sound_playing(h) == 0; })) std::_Exit(52);
    done(h);
  }
  // A track started after the last one ended sets the rate.
  capture(2);
  int32_t low = open("low8.wav");
  if (!plays_to_its_end(low)) std::_Exit(3);
  int32_t r44 = open("ramp44.wav");
  sound_play(r44);
  done(low);
  if (!within_seconds([&] { return sound_playing(r44) == 0; })) std::_Exit(53);
  if (sound_testing_output_rate() != 44100) std::_Exit(54);
  // A track change as the player makes it: the next track opened and started while the
  // last still plays, then the last stopped. The next one sets the rate.
  int32_t t44 = open("tone44.wav");
  sound_play(t44);
  if (!within_seconds([&] { return sound_elapsed(t44) > 0.1; })) std::_Exit(55);
  int32_t r48 = open("ramp48.wav");
  capture(3);
  sound_play(r48);
  done(t44);
  if (!within_seconds([&] { return sound_playing(r48) == 0; })) std::_Exit(56);
  if (sound_testing_output_rate() != 48000) std::_Exit(57);
  done(r44);
  done(r48);
  // Stopped, a track is still held; the next one started sets the rate all the same.
  capture(4);
  t44 = open("tone44.wav");
  sound_play(t44);
  if (!within_seconds([&] { return sound_elapsed(t44) > 0.1; })) std::_Exit(58);
  if (sound_testing_output_rate() != 44100) std::_Exit(59);
  sound_stop(t44);
  r48 = open("ramp48.wav");
  capture(5);
  sound_play(r48);
  done(t44);
  if (!within_seconds([&] { return sound_playing(r48) == 0; })) std::_Exit(60);
  if (sound_testing_output_rate() != 48000) std::_Exit(61);
  // The ends reach the files.
  for (int n : {2, 3, 5}) {
    int64_t frames = n == 2 ? 22050 : 24000;
    std::string file = dir + "/" + std::to_string(n) + ".raw";
    if (!within_seconds([&] { return holds_ramp_end(file, frames); }, 10)) std::_Exit(62);
  }
  done(r48);
  std::exit(0);
}

// Child road: with no device that opens (the disk driver writing into a folder that is
// not there), the silent stand-in plays, and tries the device again every two seconds.
// Writes to `report` how far the sound moved, and the clock, over `seconds`.
[[noreturn]] void keeps_to_the_clock(const char* tone, double seconds) {
  sound_testing_disk_as_device("/nonexistent-folder/capture.raw");
  int32_t h = sound_open(tone);
  if (!h) std::_Exit(2);
  sound_play(h);
  if (!within_seconds([&] { return sound_elapsed(h) > 0.2; })) std::_Exit(70);
  auto start = std::chrono::steady_clock::now();
  double from = sound_elapsed(h);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double moved = sound_elapsed(h) - from;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ofstream(std::getenv("VORL_SOUND_CHILD_REPORT")) << std::setprecision(17) << moved << ' ' << wall << '\n';
  std::exit(0);
}

// Child road: play a tone for a moment, report through the exit status whether the
// position moved in real time, and end the process while the sound still plays.
const bool child_ran = [] {
  const char* tone = std::getenv("VORL_SOUND_CHILD_TONE");
  if (!tone) return false;
  if (const char* capture = std::getenv("VORL_SOUND_CHILD_COMEBACK")) {
    device_comes_back(tone, std::getenv("VORL_SOUND_CHILD_FIRST_DEVICE"), capture,
                      std::getenv("VORL_SOUND_CHILD_REPORT"));
  }
  if (const char* second = std::getenv("VORL_SOUND_CHILD_SECOND")) {
    if (const char* capture = std::getenv("VORL_SOUND_CHILD_CAPTURE")) rate_follows_first_sound(tone, second, capture);
    rate_follows_a_sound_started_alone(tone, second);
  }
  if (const char* dir = std::getenv("VORL_SOUND_CHILD_RATES")) rates_as_heard(dir);
  if (const char* seconds = std::getenv("VORL_SOUND_CHILD_CLOCK")) keeps_to_the_clock(tone, std::atof(seconds));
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
  // Under ThreadSanitizer on a machine busy on every core, ALSA's start and its device
  // scan (through the PulseAudio plugin where that is installed) have been seen to take
  // ten seconds before the silent driver takes over.
  if (!within_seconds([&] { return sound_elapsed(h) > 0; }, 60)) std::_Exit(6);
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
  // Two minutes at most: the child's own waits end before on any machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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

// A float WAV (48 kHz unless told) whose every sample tells where in the sound it is: frame i of
// `frames` holds i / frames on both channels, so a capture shows which part of the
// sound reached it, and any frame missed or repeated.
std::string ramp_file(int64_t frames, int rate = 48000, std::string p = fixtures::path("ramp.wav")) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr);
  if (!f) return p;
  std::vector<float> s(static_cast<size_t>(frames) * 2);
  for (int64_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = float(double(i) / double(frames));
  sf_writef_float(f, s.data(), frames);
  sf_close(f);
  return p;
}

// The sound, which played on unheard while the device was not to be had (`first_device`
// as for device_comes_back), goes on there once it comes back from the position it had
// reached (not from its start, not ahead), without a frame missed, to its end.
void comes_back_from(const std::string& first_device) {
  const int64_t frames = 5 * 48000;
  std::string capture = fixtures::path("back.raw"), report = fixtures::path("back.txt");
  std::filesystem::remove(capture);
  std::filesystem::remove(report);
  ChildResult r = run_child(ramp_file(frames), {"VORL_SOUND_CHILD_FIRST_DEVICE=" + first_device,
                                                "VORL_SOUND_CHILD_COMEBACK=" + capture,
                                                "VORL_SOUND_CHILD_REPORT=" + report});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  double before = 0, after = 0;
  std::ifstream(report) >> before >> after;
  ASSERT_GT(before, 0.5);

  std::vector<float> out = read_floats(capture);
  size_t first = 0;
  while (first < out.size() / 2 && out[2 * first] == 0.0f) ++first;
  ASSERT_LT(first, out.size() / 2);
  int64_t from = std::lround(double(out[2 * first]) * double(frames));
  EXPECT_GE(from, std::floor(before * 48000));
  EXPECT_LE(from, std::ceil(after * 48000));
  // Every frame from there to the end, in order, then silence.
  int64_t expected = from, wrong = 0;
  for (size_t i = first; i < out.size() / 2; ++i, ++expected) {
    float want = expected < frames ? float(double(expected) / double(frames)) : 0.0f;
    if (out[2 * i] != want || out[2 * i + 1] != want) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(expected, frames);
}

// A device that is lost and comes back a moment later.
TEST(SoundDevice, LostDeviceComesBackAndTheSoundGoesOnWhereItWas) { comes_back_from("/dev/full"); }

// A device missing from the first open on is tried again every two seconds as well,
// not only one that was lost while playing.
TEST(SoundDevice, DeviceMissingAtTheFirstOpenIsTriedAgainAndTheSoundComes) {
  comes_back_from(fixtures::path("no-such-folder/device.raw"));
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

// The device opens at the rate of the first sound to be heard: a 44.1 kHz ramp reaches
// the capture frame for frame, unconverted; a 48 kHz tone opened while the ramp plays,
// and started once it has ended, opens the device again at its own rate, and comes out
// unconverted too (played at 44.1 kHz, its 1000 Hz would come out at 919 Hz); both keep
// their exact lengths and positions.
TEST(SoundDevice, OutputOpensAtTheFirstSoundsRateAndConvertsTheOthers) {
  const int64_t frames = 44100;
  std::string ramp = ramp_file(frames, 44100);
  fixtures::Tone t;
  t.rate = 48000;
  t.seconds = 0.5;
  t.freq = 1000;
  t.amp = 0.25;
  std::string tone = fixtures::path("tone48.wav");
  ASSERT_TRUE(fixtures::write_tone(tone, SF_FORMAT_WAV | SF_FORMAT_FLOAT, t));
  std::string capture = fixtures::path("follow.raw");
  ChildResult r = run_child(ramp, {"VORL_SOUND_CHILD_SECOND=" + tone, "VORL_SOUND_CHILD_CAPTURE=" + capture});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");

  std::vector<float> out = read_floats(capture);
  size_t first = 0;
  while (first < out.size() / 2 && out[2 * first] == 0.0f) ++first;
  ASSERT_LT(first, out.size() / 2);
  // The ramp's frame 0 is silent: its first audible frame is frame 1, then every one
  // after it in order.
  int64_t wrong = 0;
  for (int64_t i = 1; i < frames; ++i) {
    size_t at = first + static_cast<size_t>(i - 1);
    float want = float(double(i) / double(frames));
    if (2 * at + 1 >= out.size() || out[2 * at] != want || out[2 * at + 1] != want) ++wrong;
  }
  EXPECT_EQ(wrong, 0);

  out = read_floats(capture + "2");
  size_t tone_first = SIZE_MAX, tone_last = 0;
  for (size_t i = 0; i < out.size() / 2; ++i) {
    if (std::fabs(out[2 * i]) > 1e-4) {
      tone_first = std::min(tone_first, i);
      tone_last = i;
    }
  }
  ASSERT_NE(tone_first, SIZE_MAX);
  EXPECT_NEAR(double(tone_last - tone_first) / 48000, 0.5, 0.01);
  EXPECT_NEAR(fixtures::frequency(out, 0, 48000, tone_first + 256, tone_last), 1000.0, 2.0);
  EXPECT_NEAR(fixtures::rms(out, 0, tone_first + 256, tone_last - 256), 0.25 / std::sqrt(2.0), 0.005);
}

// A sound started with nothing else heard sets the rate, unless its rate is above
// 48 kHz; a paused sound does not hold it, and resumed it plays on where it was.
TEST(SoundDevice, OutputRateFollowsASoundStartedAlone) {
  fixtures::Tone t;
  t.rate = 44100;
  t.seconds = 20;
  std::string first = fixtures::path("long44.wav");
  ASSERT_TRUE(fixtures::write_tone(first, SF_FORMAT_WAV | SF_FORMAT_PCM_16, t));
  t.rate = 48000;
  t.seconds = 0.3;
  std::string second = fixtures::path("short48.wav");
  ASSERT_TRUE(fixtures::write_tone(second, SF_FORMAT_WAV | SF_FORMAT_PCM_16, t));
  t.rate = 96000;
  std::string high = fixtures::path("short96.wav");
  ASSERT_TRUE(fixtures::write_tone(high, SF_FORMAT_WAV | SF_FORMAT_PCM_16, t));
  ChildResult r = run_child(first, {"SDL_AUDIODRIVER=dummy", "VORL_SOUND_CHILD_SECOND=" + second,
                                    "VORL_SOUND_CHILD_HIGH=" + high});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
}

// What a track reaches the ear at, whatever played before it: after an 8 kHz sound, a
// 96 kHz file's 15 kHz tone is still there, and a module and a MIDI file open above
// 8 kHz too; a 44.1 kHz track after an 8 kHz one, and a 48 kHz track after a 44.1 kHz
// one (at a track change, and after a stop), come out at their own rates, frame for
// frame.
TEST(SoundDevice, OutputNeverNarrowsATrack) {
  std::string dir = fixtures::path("rates");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  fixtures::Tone t;
  t.rate = 8000;
  t.seconds = 0.3;
  t.freq = 1000;
  ASSERT_TRUE(fixtures::write_tone(dir + "/low8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, t));
  t.rate = 96000;
  t.seconds = 0.5;
  t.freq = 15000;
  t.amp = 0.4;
  ASSERT_TRUE(fixtures::write_tone(dir + "/high96.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, t));
  t.rate = 44100;
  t.seconds = 2;
  t.freq = 440;
  ASSERT_TRUE(fixtures::write_tone(dir + "/tone44.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, t));
  fixtures::write_bytes(dir + "/song.mod", fixtures::make_mod(4));
  fixtures::write_bytes(dir + "/song.mid", fixtures::make_midi(0.5));
  ramp_file(22050, 44100, dir + "/ramp44.wav");
  ramp_file(24000, 48000, dir + "/ramp48.wav");
  ChildResult r = run_child(dir + "/low8.wav", {"VORL_SOUND_CHILD_RATES=" + dir});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");

  // The 15 kHz tone, in the tenth of a second where it is loudest.
  int rate = 0;
  std::ifstream(dir + "/rate1.txt") >> rate;
  ASSERT_GE(rate, 44100);
  std::vector<float> out = read_floats(dir + "/1.raw");
  double loudest = 0;
  for (size_t at = 0; at + rate / 10 <= out.size() / 2; at += rate / 20) {
    loudest = std::max(loudest, fixtures::tone_amplitude(out, 0, 15000, rate, at, at + rate / 10));
  }
  EXPECT_NEAR(loudest, 0.4, 0.02);
  // The 44.1 kHz ramp from its first frame on.
  int64_t from = -1;
  EXPECT_EQ(ramp_errors(dir + "/2.raw", 22050, 0, &from), 0);
  EXPECT_EQ(from, 1);  // frame 0 is silent
  // The 48 kHz ramp after the track change: from where it had got to, brought up, then
  // frame for frame.
  EXPECT_EQ(ramp_errors(dir + "/3.raw", 24000, 240, &from), 0);
  EXPECT_LT(from, 4800);
  // And after the stop, from its start.
  EXPECT_EQ(ramp_errors(dir + "/5.raw", 24000, 0, &from), 0);
  EXPECT_EQ(from, 1);
}

// With no device that opens, the silent stand-in plays in its place and tries the
// device again every two seconds; the sound keeps to the clock across the tries (each
// restart of a stand-in lost tens of milliseconds).
TEST(SoundDevice, SilentStandInKeepsToTheClock) {
  std::string report = fixtures::path("clock.txt");
  ChildResult r = run_child(long_tone(), {"VORL_SOUND_CHILD_CLOCK=8.5", "VORL_SOUND_CHILD_REPORT=" + report});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  double moved = 0, wall = 0;
  std::ifstream(report) >> moved >> wall;
  ASSERT_GT(wall, 8.4);
  // A period (2048 frames) either way, at each end of the span.
  EXPECT_NEAR(moved, wall, 2 * 2048.0 / 48000 + 0.005);
}

}  // namespace
