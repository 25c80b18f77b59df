// MIDI (and KAR, and RMI unwrapped) rendered by FluidSynth. Every MIDI sound has a
// synth of its own, so the SoundFont chosen when it was opened stays with it. The
// player is driven by the synth's own sample clock, so rendering runs as fast as the
// worker asks and the timing does not depend on any system timer.
#include <fluidsynth.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/file.h"
#include "sound/decoder.h"
#include "sound/midi_file.h"

namespace vorl::snd {
namespace {

constexpr size_t kMaxMidiBytes = 64L * 1024 * 1024;

// After the last event the notes still sounding are let go, pedals and all, and ring
// out (their release, the reverb) until they are below the last step of 16-bit sound,
// looked at in short pieces, but for no longer than a few seconds: a note whose
// instrument never dies away is faded out over the last moment of that.
constexpr float kInaudible = 1.0f / 32768.0f;
constexpr size_t kTailPiece = 256;
constexpr double kLongestTailSeconds = 5.0;
constexpr double kTailFadeSeconds = 0.05;

using FluidSettings = os::Owned<fluid_settings_t, delete_fluid_settings>;
// FluidSynth keeps the samples of loaded banks in one cache for the whole process,
// shared by every synth, and a synth is made or freed on the worker (at a seek) while the
// program's thread may be opening another MIDI file. The cache's own lock is glib's,
// which ThreadSanitizer cannot see; this one, held wherever a synth is made or freed,
// keeps the order plain to both.
std::recursive_mutex& bank_cache_lock() {
  static std::recursive_mutex lock;
  return lock;
}
void free_synth(fluid_synth_t* synth) {
  std::lock_guard hold(bank_cache_lock());
  delete_fluid_synth(synth);
}
using FluidSynth = os::Owned<fluid_synth_t, free_synth>;
void stop_player(fluid_player_t* player) {
  fluid_player_stop(player);
  delete_fluid_player(player);
}
using FluidPlayer = os::Owned<fluid_player_t, stop_player>;

std::vector<unsigned char> read_file(const std::string& path) {
  const std::optional<std::string> data = os::read_regular(path, kMaxMidiBytes);
  if (!data) return {};
  return std::vector<unsigned char>(data->begin(), data->end());
}

// A synth with the chosen bank; when that is no SoundFont after all, the built-in one.
// `loaded` tells which: the path, or "" for the built-in bank.
FluidSynth make_synth(fluid_settings_t* settings, const std::string& bank, std::string* loaded = nullptr) {
  // FluidSynth loads SoundFonts with OpenMP, whose idle threads then spin for a while
  // at full speed on every core; a bank loads fast enough on this thread alone. The
  // count is the calling thread's own, and a seek loads on the engine's worker.
  omp_set_num_threads(1);
  std::lock_guard hold(bank_cache_lock());
  FluidSynth synth(new_fluid_synth(settings));
  if (!synth) return nullptr;
  // The chosen bank; when it is no SoundFont after all, the built-in one. FluidSynth
  // opens the bank itself, and its DLS loader (libinstpatch) would wait on a named pipe
  // for good: the bank is tried only when it is a regular file.
  if (!bank.empty() && os::open_regular(bank) && fluid_synth_sfload(synth.get(), bank.c_str(), 1) != FLUID_FAILED) {
    if (loaded) *loaded = bank;
    return synth;
  }
  bool ok = false;
  char* builtin = nullptr;
  if (fluid_settings_dupstr(settings, "synth.default-soundfont", &builtin) == FLUID_OK && builtin) {
    ok = fluid_synth_sfload(synth.get(), builtin, 1) != FLUID_FAILED;
  }
  fluid_free(builtin);
  if (!ok) return nullptr;
  if (loaded) loaded->clear();
  return synth;
}

class MidiDecoder final : public Decoder {
 public:
  MidiDecoder(FluidSettings settings, FluidSynth synth, std::string bank, std::vector<unsigned char> smf,
              const MidiTiming& timing, int rate)
      : settings_(std::move(settings)),
        synth_(std::move(synth)),
        bank_(std::move(bank)),
        smf_(std::move(smf)),
        timing_(timing) {
    rate_ = rate;
    synthesised_ = true;
    channels_ = 2;
    end_frame_ = static_cast<int64_t>(timing_.length_seconds() * rate + 0.5);
    length_.store(end_frame_ > 0 ? end_frame_ : -1);
  }
  bool start(int64_t tick) {
    player_.reset();
    if (started_) {
      // Neither a system reset nor sounds-off silences every voice that was sounding:
      // notes in their release ring on (for the length of a piano's release) into the
      // music of the new place. A synth of its own starts with nothing sounding; the
      // bank's samples come from FluidSynth's cache, so this costs little.
      FluidSynth fresh = make_synth(settings_.get(), bank_);
      if (!fresh) return false;
      synth_ = std::move(fresh);
    }
    started_ = true;
    ringing_ = false;
    player_.reset(new_fluid_player(synth_.get()));
    if (!player_) return false;
    if (fluid_player_add_mem(player_.get(), smf_.data(), smf_.size()) != FLUID_OK) return false;
    if (tick > 0) fluid_player_seek(player_.get(), static_cast<int>(std::min<int64_t>(tick, INT32_MAX)));
    return fluid_player_play(player_.get()) == FLUID_OK;
  }

  // The timeline ends with the music's last event, where the length is; what rings on
  // after it is heard past the end of the timeline.
  size_t read(float* out, size_t frames) override {
    if (!player_ && !ringing_) return 0;
    if (pos_ < end_frame_) {
      size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(frames), end_frame_ - pos_));
      if (fluid_synth_write_float(synth_.get(), static_cast<int>(n), out, 0, 2, out, 1, 2) != FLUID_OK) return 0;
      pos_ += static_cast<int64_t>(n);
      return n;
    }
    return ring_out(out, frames);
  }

  bool seek(int64_t frame) override {
    frame = std::clamp<int64_t>(frame, 0, end_frame_);
    pos_ = frame;
    return start(timing_.tick_at(static_cast<double>(frame) / rate_));
  }

 private:
  // FluidSynth's player would go on for a while after the last event, and would hold
  // what the file leaves held: it is stopped, and every note let go.
  void let_go() {
    player_.reset();
    for (int chan = 0; chan < fluid_synth_count_midi_channels(synth_.get()); ++chan) {
      fluid_synth_cc(synth_.get(), chan, 64, 0);  // sustain
      fluid_synth_cc(synth_.get(), chan, 66, 0);  // sostenuto
    }
    fluid_synth_all_notes_off(synth_.get(), -1);
    ringing_ = true;
    tail_ = 0;
  }

  size_t ring_out(float* out, size_t frames) {
    if (!ringing_) let_go();
    const auto longest = static_cast<int64_t>(kLongestTailSeconds * rate_);
    const auto fade = static_cast<int64_t>(kTailFadeSeconds * rate_);
    size_t n = static_cast<size_t>(std::min<int64_t>({static_cast<int64_t>(frames), static_cast<int64_t>(kTailPiece),
                                                      longest - tail_}));
    if (n == 0 || fluid_synth_write_float(synth_.get(), static_cast<int>(n), out, 0, 2, out, 1, 2) != FLUID_OK) {
      ringing_ = false;
      return 0;
    }
    float loudest = 0;
    for (size_t i = 0; i < n * 2; ++i) loudest = std::max(loudest, std::fabs(out[i]));
    for (size_t i = 0; i < n; ++i) {
      int64_t left = longest - tail_ - static_cast<int64_t>(i) - 1;
      if (left >= fade) continue;
      float gain = static_cast<float>(left) / static_cast<float>(fade);
      out[2 * i] *= gain;
      out[2 * i + 1] *= gain;
    }
    tail_ += static_cast<int64_t>(n);
    if (loudest < kInaudible) ringing_ = false;  // this piece is the last
    return n;
  }

  // Released in the reverse order: the player, then its synth, then the settings.
  FluidSettings settings_;
  FluidSynth synth_;
  FluidPlayer player_;
  std::string bank_;  // the one loaded, "" for the built-in one
  bool started_ = false;
  std::vector<unsigned char> smf_;
  MidiTiming timing_;
  int64_t end_frame_ = 0;
  int64_t pos_ = 0;
  bool ringing_ = false;  // past the last event, the notes let go and still heard
  int64_t tail_ = 0;      // frames rung out so far
};

}  // namespace

std::unique_ptr<Decoder> open_midi(const std::string& path, const OpenOptions& opt) {
  silence_library_logs();
  std::vector<unsigned char> smf = unwrap_rmi(read_file(path));
  MidiTiming timing;
  if (!timing.parse(smf)) return nullptr;

  FluidSettings owned_settings(new_fluid_settings());
  if (!owned_settings) return nullptr;
  fluid_settings_t* settings = owned_settings.get();
  // FluidSynth renders at 8 to 96 kHz; outside that the engine converts the rate.
  fluid_settings_setnum(settings, "synth.sample-rate", std::clamp(opt.out_rate, 8000, 96000));
  double rate = 0;
  fluid_settings_getnum(settings, "synth.sample-rate", &rate);
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  std::string bank;
  FluidSynth owned_synth = make_synth(settings, opt.midi_bank, &bank);
  if (!owned_synth) return nullptr;
  auto dec = std::make_unique<MidiDecoder>(std::move(owned_settings), std::move(owned_synth), std::move(bank),
                                           std::move(smf), timing, static_cast<int>(rate));
  if (!dec->start(0)) return nullptr;
  return dec;
}

}  // namespace vorl::snd
