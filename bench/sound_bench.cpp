// Cost of the sound layer, side by side with Debian's own players and decoders.
//
//   bench_sound [--rounds N] [--realtime SECONDS] [--no-realtime] [--keep]
//   bench_sound --pipeline FILE [OUTPUT-RATE]      (the layer alone, for a profiler)
//
// 1. Pipeline: CPU seconds per minute of audio for decode + rate conversion + mix, run
//    as fast as it goes (the layer's pull hook at 48 kHz), against the bare decoder on
//    the same file: mpg123 -t, flac -d -c, oggdec, xmp to /dev/null, fluidsynth -F.
//    Goal: at most 1.2 times the bare decoder.
// 2. Real time: whole-process CPU while playing SECONDS (30) of each file on SDL's
//    silent driver, against mpv --ao=null on the same file. Goal: below mpv.
// 3. Open: an hour-long MP3 without a length header opens within 20 ms; its exact
//    length follows from a scan on the layer's own thread.
// The files are one minute of 44.1 kHz music-like sound made here (so the layer
// converts the rate), a four-channel module and a multi-instrument MIDI file.
// The tools come from bench/sound-tools (run it once; the tests do not need them).
// Ends with status 1 when a goal is missed, 2 when a tool is missing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/material.h"
#include "sound/sound.h"
#include "sound/sound_testing.h"
#include "tests/sound/fixtures.h"

extern char** environ;

namespace {

constexpr double kPipelineGoal = 1.2;
constexpr double kOpenGoalMs = 20;
constexpr double kMinute = 60.0;
const char* const kBank = "/usr/share/sounds/sf2/default-GM.sf2";

double cpu_self() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Child {
  pid_t pid = -1;
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp, argv;
  for (auto& s : env) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  for (auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Child c;
  if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// CPU seconds the child used, all its threads; negative when it failed.
double wait_cpu(const Child& c) {
  if (c.pid < 0) return -1;
  int status = 0;
  rusage ru{};
  if (wait4(c.pid, &status, 0, &ru) != c.pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

bool have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

using material::midi_minute;
using material::module_minute;
using material::music;
using material::write_pcm;

struct Item {
  std::string format;
  std::string file;
  std::vector<std::string> bare;  // the bare decoder's command, empty when none
  std::vector<std::string> bare_env;
  bool realtime;  // also played in real time
  bool goal;      // its pipeline ratio counts against the goal (no rate conversion)
};

// ---------------------------------------------------------------------------------
// Measurements.

// CPU seconds this process spends decoding, converting and mixing the whole file.
double ours_pipeline(const std::string& file, double* audio_seconds) {
  double before = cpu_self();
  int32_t h = sound_open(file);
  if (!h) return -1;
  *audio_seconds = sound_length(h);
  sound_play(h);
  std::vector<float> buf(8192 * 2);
  for (long guard = 0; sound_playing(h) && guard < 100000; ++guard) sound_testing_pull(buf.data(), 8192);
  sound_stop(h);
  sound_close(h);
  return cpu_self() - before;
}

// The child road for the real-time figure: plays the file for `seconds` on whatever
// SDL_AUDIODRIVER says, then ends.
int play_for(const std::string& file, double seconds) {
  int32_t h = sound_open(file);
  if (!h) return 3;
  sound_play(h);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  bool played = sound_elapsed(h) > seconds * 0.8;
  sound_stop(h);
  sound_close(h);
  return played ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  double rt_seconds = 30;
  bool realtime = true, keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--play" && i + 2 < argc) return play_for(argv[i + 1], std::atof(argv[i + 2]));
    if (a == "--pipeline" && i + 1 < argc) {
      // Only the layer's pipeline on one file, three times, for profiling; an output
      // rate may follow the file.
      sound_testing_pull_mode(i + 2 < argc ? std::atoi(argv[i + 2]) : 48000);
      double audio = 0, cpu = 0;
      for (int round = 0; round < 3 && cpu >= 0; ++round) {
        cpu = ours_pipeline(argv[i + 1], &audio);
        std::printf("%.4f CPU seconds for %.1f s of audio\n", cpu, audio);
      }
      return cpu < 0;
    }
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--realtime" && i + 1 < argc) rt_seconds = std::atof(argv[++i]);
    else if (a == "--no-realtime") realtime = false;
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--realtime SECONDS] [--no-realtime] [--keep]\n", argv[0]);
      return 2;
    }
  }
  for (const char* tool : {"mpg123", "flac", "oggdec", "xmp", "fluidsynth", "mpv"}) {
    if (!have(tool)) {
      std::fprintf(stderr, "bench_sound: %s is missing; run bench/sound-tools first\n", tool);
      return 2;
    }
  }

  const std::string dir = fixtures::dir();
  // The same minute at the output rate (nothing to convert: the layer's own cost next
  // to the bare decoder's) and at CD rate (what most music is; converted to 48 kHz).
  std::vector<Item> items;
  for (int rate : {48000, 44100}) {
    std::vector<float> pcm = music(rate, kMinute);
    std::string tag = rate == 48000 ? "" : "@44.1";
    std::string base = dir + "/music" + std::to_string(rate);
    std::string wav = base + ".wav", flac = base + ".flac", ogg = base + ".ogg", mp3 = base + ".mp3";
    if (!write_pcm(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, pcm, rate) ||
        !write_pcm(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, pcm, rate) ||
        !write_pcm(ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, pcm, rate) ||
        !write_pcm(mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, pcm, rate)) {
      std::fprintf(stderr, "bench_sound: could not write the test files\n");
      return 2;
    }
    bool converted = rate != 48000;
    items.push_back({"wav" + tag, wav, {}, {}, converted, !converted});
    items.push_back({"flac" + tag, flac, {"flac", "-s", "-d", "-c", flac}, {}, converted, !converted});
    items.push_back({"ogg" + tag, ogg, {"oggdec", "-Q", "-o", "/dev/null", ogg}, {}, converted, !converted});
    items.push_back({"mp3" + tag, mp3, {"mpg123", "-q", "-t", mp3}, {}, converted, !converted});
  }
  std::string mod = dir + "/music.mod", mid = dir + "/music.mid";
  fixtures::write_bytes(mod, module_minute());
  fixtures::write_bytes(mid, midi_minute());
  // Both render at 48 kHz. OpenMP in FluidSynth spins idle threads on every core after
  // loading a bank; the layer keeps that to one thread, and so does the bare synth here,
  // so that the work is compared.
  items.push_back({"mod", mod, {"xmp", "-q", "-f", "48000", "-o", "/dev/null", mod}, {}, true, true});
  items.push_back({"mid", mid,
                   {"fluidsynth", "-q", "-n", "-i", "-r", "48000", "-T", "raw", "-F", "/dev/null", kBank, mid},
                   {"OMP_NUM_THREADS=1"}, true, true});

  sound_testing_pull_mode(48000);
  sound_set_midi_bank(kBank);
  bool missed = false;
  std::printf("pipeline: CPU seconds per minute of audio, median of %d rounds\n", rounds);
  std::printf("(@44.1: 44.1 kHz files converted to 48 kHz, which the bare decoders do not do)\n");
  std::printf("%-10s %12s %12s %8s\n", "format", "vorl", "bare", "ratio");
  for (const Item& it : items) {
    std::vector<double> ours, bare;
    double audio = 0;
    for (int r = 0; r < rounds; ++r) {
      double c = ours_pipeline(it.file, &audio);
      if (c >= 0 && audio > 0) ours.push_back(c / (audio / kMinute));
      if (!it.bare.empty()) {
        double b = wait_cpu(spawn(it.bare, it.bare_env));
        if (b >= 0) bare.push_back(b / (audio / kMinute));
      }
    }
    double o = median(ours), b = median(bare);
    const char* name = it.format.c_str();
    if (ours.empty()) {
      std::printf("%-10s %12s\n", name, "failed");
      missed = true;
    } else if (it.bare.empty()) {
      std::printf("%-10s %12.4f %12s %8s\n", name, o, "-", "-");
    } else if (bare.empty() || b <= 0) {
      std::printf("%-10s %12.4f %12s %8s\n", name, o, "failed", "-");
    } else {
      double ratio = o / b;
      bool over = it.goal && ratio > kPipelineGoal;
      std::printf("%-10s %12.4f %12.4f %8.2f%s\n", name, o, b, ratio, over ? "  over goal" : "");
      if (over) missed = true;
    }
  }

  {
    // An hour of MP3 without a Xing/LAME header: the minute's frames sixty times over.
    std::vector<uint8_t> minute = fixtures::read_bytes(dir + "/music44100.mp3");
    size_t first = fixtures::mpeg_frame_length(minute);
    std::vector<uint8_t> hour;
    for (int i = 0; i < 60 && first > 0; ++i) hour.insert(hour.end(), minute.begin() + static_cast<long>(first), minute.end());
    std::string long_mp3 = dir + "/hour.mp3";
    fixtures::write_bytes(long_mp3, hour);
    auto t0 = std::chrono::steady_clock::now();
    int32_t h = sound_open(long_mp3);
    auto t1 = std::chrono::steady_clock::now();
    double estimate = sound_length(h), exact = estimate;
    auto t2 = t1;
    for (int i = 0; i < 5000 && exact == estimate; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      exact = sound_length(h);
      t2 = std::chrono::steady_clock::now();
    }
    double open_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    double exact_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
    std::printf("\nopen: an hour of MP3 without a length header (%.1f MB)\n", hour.size() / 1e6);
    std::printf("  sound_open %.2f ms (goal: at most %.0f ms); length estimated %.1f s, exact %.1f s after %.0f ms more\n",
                open_ms, kOpenGoalMs, estimate, exact, exact_ms);
    if (!h || open_ms > kOpenGoalMs) missed = true;
    sound_close(h);
  }

  if (realtime) {
    std::printf("\nreal time: whole-process CPU seconds while playing %.0f s, all at once\n", rt_seconds);
    std::printf("%-10s %12s %12s %8s\n", "format", "vorl", "mpv", "ratio");
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string secs = std::to_string(rt_seconds);
    struct Run {
      const Item* item;
      Child ours, mpv;
    };
    std::vector<Run> runs;
    for (const Item& it : items) {
      if (!it.realtime) continue;
      Run r{&it, {}, {}};
      r.ours = spawn({self, "--play", it.file, secs}, {"SDL_AUDIODRIVER=dummy"});
      // mpv has no MIDI synthesiser; modules it plays only when built with libopenmpt.
      bool mpv = it.format != "mid" && it.format != "mod";
      if (mpv) {
        r.mpv = spawn({"mpv", "--no-config", "--really-quiet", "--no-video", "--ao=null", "--length=" + secs, it.file});
      }
      runs.push_back(r);
    }
    for (Run& r : runs) {
      const char* name = r.item->format.c_str();
      double o = wait_cpu(r.ours);
      double m = r.mpv.pid >= 0 ? wait_cpu(r.mpv) : -1;
      if (o < 0) {
        std::printf("%-10s %12s\n", name, "failed");
        missed = true;
      } else if (r.mpv.pid < 0) {
        std::printf("%-10s %12.3f %12s %8s\n", name, o, "-", "-");
      } else if (m <= 0) {
        std::printf("%-10s %12.3f %12s %8s\n", name, o, "failed", "-");
      } else {
        std::printf("%-10s %12.3f %12.3f %8.2f%s\n", name, o, m, o / m, o >= m ? "  over goal" : "");
        if (o >= m) missed = true;
      }
    }
  }
  if (keep) std::printf("\nfiles kept in %s\n", dir.c_str());
  std::fflush(stdout);
  if (keep) std::quick_exit(missed ? 1 : 0);  // leaves the folder in place
  return missed ? 1 : 0;
}
