// Damaged audio files of every format the sound layer plays, a thousand of each, opened
// and played for a moment, moved about and closed: the layer may refuse them, or play
// whatever noise they hold, but must never crash, hang, produce samples that are not
// numbers or keep burning processor time afterwards.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "sound/sound.h"
#include "sound/sound_testing.h"
#include "tests/sound/fixtures.h"
#include "tests/sound/modules.h"
#include "tests/sweeps/seeds.h"

// Where the sanitizers report, when the test has standard error taken away.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

// libvorbis, as libsndfile 1.2 drives it, keeps its stream info when a damaged Ogg file
// is refused; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

namespace {

constexpr int kRate = 48000;
const bool pull_mode_chosen = (sound_testing_pull_mode(kRate), true);
constexpr uint32_t kVariants = 1000;

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wall_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Ends the process with the case at hand when one case makes no progress for a long
// time: a hung decoder would otherwise hang the whole run without a word.
class Watchdog {
 public:
  // Reports on `report_fd`: standard error may be taken over by the test meanwhile.
  Watchdog(double limit_seconds, int report_fd)
      : limit_(limit_seconds), report_fd_(report_fd), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void now_doing(const std::string& what) {
    std::lock_guard lk(mu_);
    what_ = what;
    since_ = wall_now();
  }

 private:
  void watch() {
    std::unique_lock lk(mu_);
    while (!cv_.wait_for(lk, std::chrono::milliseconds(100), [this] { return done_; })) {
      if (!what_.empty() && wall_now() - since_ > limit_) {
        std::string line = "no progress for " + std::to_string(int(limit_)) + " s on " + what_ + "\n";
        ssize_t ignored = write(report_fd_, line.data(), line.size());
        (void)ignored;
        std::abort();
      }
    }
  }
  double limit_;
  int report_fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string what_;
  double since_ = 0;
  std::thread thread_;
};

// Takes standard error over into a file until finish(), which answers what was written.
class StderrCollector {
 public:
  StderrCollector() : path_(fixtures::path("stderr.txt")) {
    std::fflush(stderr);
    terminal_ = dup(2);
    int sink = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (terminal_ < 0 || sink < 0) std::abort();
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(terminal_)));
    dup2(sink, 2);
    close(sink);
  }
  ~StderrCollector() { finish(); }
  int terminal() const { return terminal_; }
  std::string finish() {
    if (terminal_ >= 0) {
      std::fflush(stderr);
      dup2(terminal_, 2);
      close(terminal_);
      terminal_ = -1;
      if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(2)));
    }
    std::vector<uint8_t> text = fixtures::read_bytes(path_);
    return std::string(text.begin(), text.end());
  }

 private:
  std::string path_;
  int terminal_ = -1;
};

struct Base {
  std::string name;
  std::vector<uint8_t> bytes;
  size_t header;  // bytes at the start that describe the rest
};

struct Family {
  const char* name;
  std::vector<std::string> extensions;  // the right one first
  std::vector<Base> (*make)();
  // Applied after the damage, for formats whose checksums would have every damaged
  // part thrown away before a decoder sees it.
  void (*reseal)(sweeps::Variant&, uint32_t seed) = nullptr;
};

// Ogg pages carry a CRC: half of the damaged Ogg files get theirs made right again, so
// that the damage reaches libvorbis and libopus instead of stopping at libogg.
void reseal_ogg(sweeps::Variant& v, uint32_t seed) {
  if ((seed / 16) % 2) return;
  std::vector<uint8_t>& b = v.bytes;
  int pages = 0;
  for (size_t at = 0; at + 27 <= b.size(); ++at) {
    if (std::memcmp(&b[at], "OggS", 4) != 0) continue;
    size_t segments = b[at + 26];
    if (at + 27 + segments > b.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += b[at + 27 + i];
    size_t len = 27 + segments + body;
    if (at + len > b.size()) break;
    uint32_t crc = fixtures::ogg_crc(&b[at], len);
    for (int i = 0; i < 4; ++i) b[at + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
    ++pages;
    at += len - 1;
  }
  v.how += ", " + std::to_string(pages) + " page checksums made right";
}

std::vector<uint8_t> tone_bytes(const std::string& name, int format, int channels, double seconds = 0.3,
                                int rate = kRate) {
  fixtures::Tone t;
  t.rate = rate;
  t.channels = channels;
  t.seconds = seconds;
  std::string p = fixtures::path("base-" + name);
  if (!fixtures::write_tone(p, format, t)) return {};
  return fixtures::read_bytes(p);
}

std::vector<Base> wav_bases() {
  return {{"pcm16", tone_bytes("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2), 128},
          {"float", tone_bytes("b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1), 128},
          {"u8 at 22050 Hz", tone_bytes("c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 0.3, 22050), 128},
          {"ima adpcm", tone_bytes("d.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2), 128},
          {"ms adpcm", tone_bytes("e.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1), 128},
          {"pcm24 extensible", tone_bytes("f.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2), 128}};
}

std::vector<Base> aiff_bases() {
  return {{"pcm16", tone_bytes("a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2), 128},
          {"aifc float", tone_bytes("b.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1), 128},
          {"u-law", tone_bytes("c.aiff", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 1), 128}};
}

std::vector<Base> flac_bases() {
  return {{"16 bit", tone_bytes("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2), 256},
          {"24 bit mono at 44100 Hz", tone_bytes("b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 0.3, 44100), 256}};
}

std::vector<Base> ogg_bases() {
  std::vector<Base> b = {{"vorbis", tone_bytes("a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2), 4096}};
  std::vector<uint8_t> opus = tone_bytes("b.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1);
  if (!opus.empty()) b.push_back({"opus", opus, 1024});
  return b;
}

std::vector<Base> mp3_bases() {
  std::vector<uint8_t> plain = tone_bytes("a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 0.5);
  // The same stream behind an ID3v2 tag of 100 bytes.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 100};
  tagged.resize(110, 0);
  std::memcpy(tagged.data() + 10, "TIT2\0\0\0\x05\0\0\0sine", 15);
  tagged.insert(tagged.end(), plain.begin(), plain.end());
  // And in a WAV file, as format tag 0x55.
  auto le = [](std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint8_t> fmt;
  for (auto [v, n] : {std::pair{0x55u, 2}, {2u, 2}, {48000u, 4}, {16000u, 4}, {1u, 2}, {0u, 2}, {12u, 2}, {1u, 2},
                      {2u, 4}, {417u, 2}, {1u, 2}, {1393u, 2}})
    le(fmt, v, n);
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
  le(wav, uint32_t(4 + 8 + fmt.size() + 8 + plain.size() + (plain.size() & 1)), 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le(wav, uint32_t(fmt.size()), 4);
  wav.insert(wav.end(), fmt.begin(), fmt.end());
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  le(wav, uint32_t(plain.size()), 4);
  wav.insert(wav.end(), plain.begin(), plain.end());
  if (plain.size() & 1) wav.push_back(0);
  return {{"cbr", plain, 1024}, {"id3v2 tagged", tagged, 1024}, {"in a wav file", wav, 1024}};
}

std::vector<Base> mod_bases() { return {{"4 channel", fixtures::make_mod(16), 1084 + 1024}}; }
std::vector<Base> xm_bases() {
  auto b = fixtures::make_xm();
  return {{"xm", b, b.size()}};
}
std::vector<Base> s3m_bases() {
  auto b = fixtures::make_s3m();
  return {{"s3m", b, b.size()}};
}
std::vector<Base> it_bases() {
  auto b = fixtures::make_it();
  return {{"it", b, b.size()}};
}

std::vector<uint8_t> rmi(const std::vector<uint8_t>& smf) {
  auto le32 = [](std::vector<uint8_t>& b, size_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  le32(b, 4 + 8 + smf.size() + (smf.size() & 1));
  b.insert(b.end(), {'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'});
  le32(b, smf.size());
  b.insert(b.end(), smf.begin(), smf.end());
  if (smf.size() & 1) b.push_back(0);
  return b;
}

// Type 1: a tempo track with a tempo change, and a track of notes.
std::vector<uint8_t> two_track_midi() {
  std::vector<uint8_t> tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 120 bpm
                                0x83, 0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // 240 bpm after 480 ticks
                                0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> notes;
  for (int n = 0; n < 8; ++n) {
    notes.insert(notes.end(), {0x00, 0x90, uint8_t(60 + n), 100, 0x81, 0x40, 0x80, uint8_t(60 + n), 0});
  }
  notes.insert(notes.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
  for (const auto* t : {&tempo, &notes}) {
    b.insert(b.end(), {'M', 'T', 'r', 'k', 0, 0, uint8_t(t->size() >> 8), uint8_t(t->size())});
    b.insert(b.end(), t->begin(), t->end());
  }
  return b;
}

std::vector<Base> midi_bases() {
  auto one = fixtures::make_midi(1.0);
  return {{"type 0", one, 64}, {"type 1", two_track_midi(), 64}, {"rmi", rmi(one), 64}};
}

const std::vector<std::string> kOtherNames = {"wav", "aiff", "flac", "ogg", "mp3", "mod", "xm", "s3m", "it", "mid", ""};

std::vector<std::string> names(std::initializer_list<std::string> own) {
  std::vector<std::string> v(own);
  v.insert(v.end(), kOtherNames.begin(), kOtherNames.end());
  return v;
}

const Family kFamilies[] = {
    {"Wav", names({"wav"}), wav_bases},
    {"Aiff", names({"aiff", "aif", "aifc"}), aiff_bases},
    {"Flac", names({"flac"}), flac_bases},
    {"Ogg", names({"ogg", "oga", "opus"}), ogg_bases, reseal_ogg},
    {"Mp3", names({"mp3", "mp2"}), mp3_bases},
    {"Mod", names({"mod"}), mod_bases},
    {"Xm", names({"xm"}), xm_bases},
    {"S3m", names({"s3m"}), s3m_bases},
    {"It", names({"it"}), it_bases},
    {"Midi", names({"mid", "midi", "kar", "rmi"}), midi_bases},
};

// Mixed output must be numbers within full scale, whatever the file held.
std::string check_samples(const std::vector<float>& s) {
  for (float x : s) {
    if (!std::isfinite(x)) return "a sample that is not a number";
    if (x < -1.0f || x > 1.0f) return "a sample beyond full scale: " + std::to_string(x);
  }
  return "";
}

std::vector<float> pull(size_t frames) {
  std::vector<float> out(frames * 2);
  sound_testing_pull(out.data(), frames);
  return out;
}

// Opens, plays a moment, moves about, pauses, plays on, stops and closes. Answers what
// went wrong ("" when nothing did) and whether the file was taken at all.
std::string play_briefly(const std::string& path, uint32_t seed, bool& opened) {
  int32_t h = sound_open(path);
  opened = h != 0;
  if (!h) return "";
  std::string wrong;
  auto note = [&](const std::string& w) {
    if (wrong.empty() && !w.empty()) wrong = w;
  };
  auto times_ok = [&](const char* when) {
    double len = sound_length(h), at = sound_elapsed(h);
    if (!std::isfinite(len) || len < 0) note(std::string("length ") + std::to_string(len) + " " + when);
    if (!std::isfinite(at) || at < 0) note(std::string("position ") + std::to_string(at) + " " + when);
    if (len > 0 && at > len + 1e-9) note(std::string("position past the length ") + when);
  };
  times_ok("after opening");
  sound_set_volume(h, 1.0f);
  sound_play(h);
  for (int i = 0; i < 3; ++i) note(check_samples(pull(2048)));
  times_ok("while playing");
  double len = sound_length(h);
  const double targets[] = {len * 0.6, len + 1.0, 0.05, 1e9, len * 0.999};
  sound_seek(h, targets[seed % 5]);
  sound_play(h);
  note(check_samples(pull(2048)));
  times_ok("after a seek");
  sound_pause(h);
  note(check_samples(pull(512)));
  sound_play(h);
  note(check_samples(pull(512)));
  times_ok("at the end");
  sound_stop(h);
  sound_close(h);
  return wrong;
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

bool wait_for_no_sounds(double seconds) {
  for (double until = wall_now() + seconds; wall_now() < until;) {
    if (sound_testing_live_sounds() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return sound_testing_live_sounds() == 0;
}

class CorruptAudio : public ::testing::TestWithParam<Family> {};

TEST_P(CorruptAudio, DamagedFilesAreRefusedOrPlayedNeverCrashHangOrSpin) {
  const Family& family = GetParam();
  std::string bank = fixtures::path("sine.sf2");
  fixtures::write_bytes(bank, fixtures::make_soundfont(440));
  sound_set_midi_bank(bank);

  std::vector<Base> bases = family.make();
  for (const Base& b : bases) {
    ASSERT_FALSE(b.bytes.empty()) << b.name << ": the valid file could not be made";
    std::string p = fixtures::path("valid." + family.extensions[0]);
    fixtures::write_bytes(p, b.bytes);
    int32_t h = sound_open(p);
    ASSERT_NE(h, 0) << b.name << ": the valid file does not open";
    sound_play(h);
    std::vector<float> out = pull(4096);
    EXPECT_GT(fixtures::peak(out), 0.001) << b.name << ": the valid file plays silence";
    sound_stop(h);
    sound_close(h);
  }

  ASSERT_TRUE(wait_for_no_sounds(10));
  const int descriptors = open_descriptors();

  // Whatever the libraries write on standard error would land on the player's display:
  // it is collected here, and must stay empty.
  StderrCollector printed;
  const int terminal = printed.terminal();
  Watchdog dog(20, terminal);
  int opened_count = 0;
  double slowest = 0;
  std::string slowest_how;
  // SWEEP_SEEDS=first-last runs only those cases, to look at one failure.
  uint32_t first = 0, last = kVariants - 1;
  if (const char* only = std::getenv("SWEEP_SEEDS")) std::sscanf(only, "%u-%u", &first, &last);
  for (uint32_t seed = first; seed <= last && seed < kVariants; ++seed) {
    const Base& base = bases[(seed / 8) % bases.size()];
    sweeps::Variant v = sweeps::damage(base.bytes, base.header, family.extensions, seed);
    if (family.reseal) family.reseal(v, seed);
    std::string what = std::string(family.name) + " " + base.name + ", " + v.how;
    dog.now_doing(what);
    if (std::getenv("SWEEP_TRACE")) dprintf(terminal, "TRACE %s\n", what.c_str());
    std::string p = fixtures::path("damaged" + (v.extension.empty() ? "" : "." + v.extension));
    fixtures::write_bytes(p, v.bytes);
    if (const char* keep = std::getenv("SWEEP_KEEP")) fixtures::write_bytes(keep + ("." + v.extension), v.bytes);
    double cpu = cpu_now();
    bool opened = false;
    std::string wrong = play_briefly(p, seed, opened);
    double used = cpu_now() - cpu;
    EXPECT_EQ(wrong, "") << what;
    if (used > slowest) {
      slowest = used;
      slowest_how = what;
    }
    opened_count += opened;
    if (seed % 100 == 99) {
      ASSERT_TRUE(wait_for_no_sounds(10)) << "closed sounds are never released, by " << what;
    }
  }
  dog.now_doing(std::string(family.name) + ": the end of the sweep");
  std::string said = printed.finish();
  EXPECT_TRUE(said.empty()) << "the libraries wrote on standard error:\n" << said.substr(0, 1500);
  // A moment of audio from a file of a few kilobytes costs milliseconds; seconds of
  // processor time mean a decoder that loops on bad data.
  EXPECT_LT(slowest, 3.0) << slowest_how;
  EXPECT_GE(opened_count, int(kVariants / 10)) << "too few damaged files were taken to test the decoder";

  // Nothing left open, and nothing left running: the layer's threads sleep.
  ASSERT_TRUE(wait_for_no_sounds(10));
  EXPECT_EQ(open_descriptors(), descriptors) << "descriptors left open by refused or closed files";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double cpu = cpu_now(), wall = wall_now();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LT((cpu_now() - cpu) / (wall_now() - wall), 0.2) << "processor time with no sound open";
  RecordProperty("opened", opened_count);
  std::printf("%s: %d of %u damaged files opened; slowest %.3f s (%s)\n", family.name, opened_count, kVariants,
              slowest, slowest_how.c_str());
}

std::string family_name(const ::testing::TestParamInfo<Family>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sweeps, CorruptAudio, ::testing::ValuesIn(kFamilies), family_name);

}  // namespace
