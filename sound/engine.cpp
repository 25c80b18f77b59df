// The engine: each open sound is a voice with its own decoder and ring of decoded,
// already resampled stereo frames. Three parties touch a voice:
//  - the program's thread (the sound operations) sets what should happen: run or not,
//    volume, and repositions, each reposition numbered by `cmd_seq`;
//  - the worker thread carries a reposition out on the decoder, marks in the ring where
//    the new data starts (`flush_*`), and keeps the ring full;
//  - the mixer (the output's callback, or an output that pulls frames itself) drops the stale
//    frames up to that mark, mixes, and counts what it handed to the output; that count
//    is the position. It takes no lock, allocates nothing and touches no file.
// A closed voice leaves the mixer's slot table first and is freed by the worker once no
// mix that could still see it is running.
#include "sound/engine.h"

#include <soxr.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "os/owned.h"
#include "sound/decoder.h"
#include "sound/fold.h"
#include "sound/output.h"
#include "sound/ring.h"

namespace vorl::snd {
namespace {

constexpr int kMaxVoices = 32;
// A ring holds well over a second at 48 kHz. Fewer, longer refills cost less than many
// small ones (each starts with cold caches), so a ring is let run down to a low mark
// and then filled whole in one go; in between the worker only looks in now and then.
// Anything that needs the worker sooner wakes it.
constexpr size_t kRingFrames = 65536;
// What a ring still holds when it is filled again: two thirds of a second at 48 kHz, in
// hand for a worker that a loaded machine or a slow disk keeps waiting. Each fill is
// then still two thirds of a second of sound, where the old top-ups were a quarter.
constexpr size_t kRefillBelow = 32768;
constexpr size_t kChunk = 4096;  // frames the worker produces in one step
// Room a step needs in the ring: a step's output, with the resampler's, stays below it.
constexpr size_t kStepRoom = 2 * kChunk;
// Kept free while the ring is topped up, for the new data of a seek: until the mixer
// takes the seek in, the stale frames still hold their places, and the new ones must go
// somewhere at once.
constexpr size_t kSeekRoom = 2 * kChunk;
// What a seek's data starts with, made before the mixer is shown the seek: small, so
// that it is ready soon, and heard while the rest is made.
constexpr size_t kFirstChunk = 1024;
// How often the worker looks again while the mixer has not yet taken in a seek (and so
// the stale frames still fill the ring).
constexpr auto kSeekNap = std::chrono::milliseconds(2);
// For so long at most: an output whose callbacks have stopped (a device being replaced)
// would otherwise keep the worker looking.
constexpr auto kSeekHurry = std::chrono::milliseconds(1000);
// The longest the worker sleeps while something plays: it also looks after the device,
// which a sound server's return waits for. A look that finds the rings above their
// marks costs next to nothing; it is the refills that cost.
constexpr auto kWorkerNap = std::chrono::milliseconds(250);
// The least the worker sleeps while something plays. The mixer takes a whole period
// at a time, so a ring just above its mark stays there until the next period: rather
// than looking again and again meanwhile, the worker fills a ring that is this close.
constexpr auto kShortestNap = std::chrono::milliseconds(25);
constexpr int kStepsPerPass = 4;  // chunks one voice gets before the worker moves on
constexpr auto kIdleNap = std::chrono::milliseconds(1000);  // still looks at the device
// The least time between two looks at the device: a look asks the driver, and a pass
// of refills comes much more often.
constexpr auto kDeviceLookEvery = std::chrono::milliseconds(100);
// How soon the worker looks again while closed voices wait to be freed: a mix that
// could still see one ends within a device period.
constexpr auto kRetiredNap = std::chrono::milliseconds(2);
constexpr int kRampFrames = 128;       // volume changes glide over this many frames
// A start, stop, pause or jump glides over this many frames a second's worth: about
// 5 ms, so the wave has no step and a pause is still heard at once.
constexpr int kFadesPerSecond = 200;
// How long the output stays open with nothing to play (paused, stopped, between uses).
constexpr auto kIdleClose = std::chrono::milliseconds(500);
// Below this a rate is a damaged header, not audio; converting from it would take
// seconds of processor time for every moment of output.
constexpr int kMinSourceRate = 1000;
// The rates a mix may follow a sound to; a sound at any other is converted to the
// device's rate. Not below 44.1 kHz: whatever plays after a low-rate sound would be
// narrowed to its band while the output stays at its rate. Not above 48 kHz, which the
// rings are sized for: a 96 kHz mix would leave half the time in hand on a loaded
// machine.
constexpr int kMinMixRate = 44100;
constexpr int kMaxMixRate = 48000;
constexpr uint32_t kNone = UINT32_MAX;

using Resampler = os::Owned<soxr, soxr_delete>;

struct Voice {
  Voice(std::unique_ptr<Decoder> d, int out, int wanted)
      : dec(std::move(d)), src_rate(dec->rate()), want(wanted), out_rate(out) {}

  std::unique_ptr<Decoder> dec;
  const int src_rate;  // the timeline's: positions and lengths count frames at it
  const int want;      // the rate the output should have for it
  // The rate its data is made at: set by the worker, only while no mix runs.
  std::atomic<int> out_rate;
  StereoRing ring{kRingFrames};

  // Set by the program's thread.
  std::atomic<bool> run{false};
  std::atomic<float> volume{1.0f};
  std::atomic<uint32_t> cmd_seq{0};
  std::atomic<int64_t> cmd_target{0};  // source frame of the newest reposition
  std::atomic<bool> closing{false};

  // Set by the worker: the ring index where the data of reposition `flush_cmd` starts
  // and the source frame it starts at. A sequence lock keeps the three together.
  std::atomic<uint32_t> flush_gen{0};
  std::atomic<uint32_t> flush_cmd{0};
  std::atomic<uint64_t> flush_at{0};
  std::atomic<int64_t> flush_base{0};
  // The ring index where the decoded data ends, valid for reposition `end_cmd`.
  std::atomic<uint32_t> end_cmd{kNone};
  std::atomic<uint64_t> end_at{0};

  // Set by the mixer.
  std::atomic<uint32_t> applied_cmd{0};  // the reposition whose data is now being played
  std::atomic<uint32_t> ended_cmd{kNone};
  std::atomic<int64_t> pos{0};  // source frames that reached the output
  std::atomic<bool> heard{false};  // still sounding, if only in its fade

  // The mixer's own (and the worker's while no mix runs).
  uint32_t c_applied = 0;
  int64_t c_base = 0;
  uint64_t c_consumed = 0;
  float c_gain = 0;
  bool c_gain_set = false;
  int c_fade = 0;           // frames into a fade: 0 silent, fade_frames() full
  size_t c_peek = 0;        // frames a fade-out has played past the read index, not taken
  uint64_t c_old_end = 0;   // where the data of the reposition being played is known to end

  // The worker's own.
  uint32_t w_cmd = 0;
  bool w_input_done = false;  // the decoder has nothing more
  bool w_done = false;        // and the resampler is drained: the end is marked
  bool w_filling = false;     // the ring ran down to its mark and is being filled whole
  bool w_part_change = false;  // the decoder moved on to a part of another shape
  std::chrono::steady_clock::time_point w_cmd_at{};  // when the newest seek was carried out
  int w_rate = 0;              // the rates, channels and fold the conversion is set up for
  int w_out_rate = 0;
  int w_channels = 0;
  std::vector<float> w_fold;  // per channel: its share of the left, then of the right
  Resampler soxr;
  std::vector<float> w_in, w_st, w_out;

  // The program thread's own.
  double pending_pos = 0;
  int64_t learned_length = -1;  // where a stream of untold length ended

  bool ended_for(uint32_t cmd) const {
    return applied_cmd.load(std::memory_order_acquire) == cmd && ended_cmd.load(std::memory_order_acquire) == cmd;
  }
};

struct Engine {
  std::mutex mu;  // the voice lists and the worker's wake-ups
  std::condition_variable cv;
  std::vector<std::unique_ptr<Voice>> voices;  // every live voice, closed ones that play on included
  std::atomic<Voice*> slots[kMaxVoices] = {};
  std::atomic<uint64_t> in_mix{0};  // odd while a mix runs
  std::vector<std::pair<std::unique_ptr<Voice>, uint64_t>> retired;
  bool quit = false;
  bool wake = false;
  bool puller_waiting = false;  // an output pulling frames itself waits for the worker
  bool worker_idle = false;     // the worker waits for a wake-up or its next look
  bool worker_hurry = false;    // and that look comes soon, for a seek
  uint64_t worker_waits = 0;
  std::condition_variable idle;
  std::condition_variable progress;
  std::thread worker;

  // The program thread's own.
  std::unordered_map<int32_t, Voice*> handles;
  int32_t next_handle = 1;
  std::string bank;
  bool started = false;
  bool usable = false;

  // The rate the output is to have, set by the program's thread when a sound starts
  // with nothing else sounding. The worker follows: it closes an output of another
  // rate, makes every voice's data afresh at this one and opens the output again.
  std::atomic<int> out_rate{0};
  int device_rate = 0;           // the rate the output gives before any sound asks
  std::unique_ptr<Output> out;  // the worker's once it runs
  bool rate_follows = false;     // the program thread's: the output opens at any rate
  std::atomic<bool> out_shut{true};  // set by the worker: the output is closed
  // The rate the output is open at (or was last): voices made for another wait. Set by
  // the worker while the output is closed.
  std::atomic<int> mix_rate{0};
  bool closed_idle = false;  // not open while nothing plays; opened by the next sound to play
  std::chrono::steady_clock::time_point fades_since{};  // the worker's: waiting to change the rate
  std::chrono::steady_clock::time_point silent_since{};
};

Engine* g_engine = nullptr;

Engine& eng() {
  // Never destroyed: the worker and the audio thread are stopped at exit instead, so
  // no static destructor can pull the engine from under them.
  if (!g_engine) g_engine = new Engine;
  return *g_engine;
}

// ---------------------------------------------------------------------------------
// The mixer.

int fade_frames(int rate) { return std::max(1, rate / kFadesPerSecond); }

// The newest reposition the worker has published; false while it is being written.
bool read_flush(const Voice* v, uint32_t& cmd, uint64_t& at, int64_t& base) {
  // Sequentially consistent throughout: simple to reason about, and cheap at one
  // reposition check per voice per mix.
  uint32_t g1 = v->flush_gen.load();
  if (g1 & 1) return false;
  cmd = v->flush_cmd.load();
  at = v->flush_at.load();
  base = v->flush_base.load();
  return v->flush_gen.load() == g1;
}

// Takes in a reposition the worker has carried out, unless told not to (a voice still
// heard fades out of its old data first). True when the voice's data is that of the
// newest reposition, so it may be played.
bool mixer_sync(Voice* v, bool may_apply = true) {
  uint32_t cmd = 0;
  uint64_t at = 0;
  int64_t base = 0;
  if (!read_flush(v, cmd, at, base)) return false;
  if (cmd != v->c_applied) {
    if (!may_apply) return false;
    if (at > v->ring.read_index()) v->ring.set_read(at);
    v->c_applied = cmd;
    v->c_base = base;
    v->c_consumed = 0;
    v->c_peek = 0;
    v->pos.store(base, std::memory_order_relaxed);
    v->applied_cmd.store(cmd, std::memory_order_release);
  }
  return v->cmd_seq.load(std::memory_order_acquire) == v->c_applied;
}

bool mixer_ended(const Voice* v) { return v->ended_cmd.load(std::memory_order_relaxed) == v->c_applied; }

// Adds `n` frames of the ring from `idx` into `dst`: the volume glides toward `target`
// by `step` a frame, the fade moves by `dir` frames a frame (within 0 and `fade`).
void add_frames(Voice* v, uint64_t idx, float* dst, size_t n, float target, float step, int fade, int dir) {
  const float inv = 1.0f / static_cast<float>(fade);
  float gain = v->c_gain;
  int at = v->c_fade;
  size_t done = 0;
  while (done < n) {
    size_t piece = std::min(n - done, v->ring.contiguous(idx));
    const float* src = v->ring.frame(idx);
    float* d = dst + done * 2;
    if (gain == target && at == fade && dir >= 0) {
      for (size_t i = 0; i < piece; ++i) {
        d[2 * i] += src[2 * i] * gain;
        d[2 * i + 1] += src[2 * i + 1] * gain;
      }
    } else {
      for (size_t i = 0; i < piece; ++i) {
        if (gain != target) {
          gain += step;
          if ((step > 0 && gain > target) || (step < 0 && gain < target)) gain = target;
        }
        at = std::clamp(at + dir, 0, fade);
        float g = at == fade ? gain : gain * (static_cast<float>(at) * inv);
        d[2 * i] += src[2 * i] * g;
        d[2 * i + 1] += src[2 * i + 1] * g;
      }
    }
    done += piece;
    idx += piece;
  }
  v->c_gain = gain;
  v->c_fade = at;
}

// Brings a voice that is to fall silent (paused, stopped or moved) down from where its
// wave is, over the old data up to `end`, without taking that data: a paused sound
// keeps its position, and resumed at once it goes on from where the wave got to. Frames
// of `out` it used.
size_t fade_out(Voice* v, float* out, size_t frames, uint64_t end, float target, float step, int fade) {
  uint64_t from = v->ring.read_index() + v->c_peek;
  size_t avail = end > from ? static_cast<size_t>(end - from) : 0;
  auto left = static_cast<size_t>(v->c_fade);
  size_t n = std::min({avail, frames, left});
  add_frames(v, from, out, n, target, step, fade, -1);
  v->c_peek += n;
  // Done, or the data ran out (the sound's end).
  if (n == left || n == avail) {
    v->c_fade = 0;
    v->c_peek = 0;
  }
  return n;
}

// `leaving`: the output is about to close for another rate, so every sound is brought
// down.
void mix_voice(Voice* v, float* out, size_t frames, int rate, bool leaving) {
  if (v->out_rate.load(std::memory_order_relaxed) != rate) return;  // waits for the output at its rate
  const bool run = v->run.load(std::memory_order_acquire) && !leaving;
  if (!run && v->c_fade == 0) return;
  // The write index is read before the reposition mark: data written after a mark can
  // only be seen together with that mark.
  const uint64_t w = v->ring.published_write();
  const float target = v->volume.load(std::memory_order_relaxed);
  if (!v->c_gain_set) {
    v->c_gain = target;
    v->c_gain_set = true;
  }
  const float step = (target - v->c_gain) / kRampFrames;
  const int fade = fade_frames(rate);
  size_t done = 0;
  bool synced = false;
  for (int look = 0; look < 2 && !synced; ++look) {
    const bool moved = v->cmd_seq.load(std::memory_order_acquire) != v->c_applied ||
                       v->flush_cmd.load() != v->c_applied;
    if (v->c_fade > 0 && (!run || moved)) {
      // Data written before the newest reposition may already follow the old data.
      done += fade_out(v, out + done * 2, frames - done, moved ? v->c_old_end : w, target, step, fade);
      if (v->c_fade > 0 || !run) {
        v->heard.store(v->c_fade > 0, std::memory_order_release);
        return;
      }
    }
    if (!run) return;
    synced = mixer_sync(v, v->c_fade == 0);
    // Not taken in: the new data is not there yet, or a reposition came in just now,
    // to be faded out of first.
    if (!synced && v->c_fade == 0) {
      v->heard.store(false, std::memory_order_release);
      return;
    }
  }
  if (!synced) return;
  v->c_old_end = w;
  if (mixer_ended(v)) return;

  uint64_t r = v->ring.read_index();
  if (v->c_peek > 0) {
    // Resumed while fading out: on from where the wave got to.
    r += v->c_peek;
    v->c_consumed += v->c_peek;
    v->c_peek = 0;
  }
  // A sound heard from its very first frame begins as the file does; anywhere else it
  // is brought up.
  if (v->c_fade == 0 && v->c_base == 0 && v->c_consumed == 0) v->c_fade = fade;
  size_t avail = w > r ? static_cast<size_t>(w - r) : 0;
  size_t n = std::min(avail, frames - done);
  add_frames(v, r, out + done * 2, n, target, step, fade, 1);
  if (n == 0) v->c_gain = target;  // nothing to glide over: a later start begins at the new level
  v->heard.store(v->c_fade > 0, std::memory_order_release);

  v->ring.set_read(r + n);
  v->c_consumed += n;
  const int out_rate = v->out_rate.load(std::memory_order_relaxed);
  int64_t played = v->src_rate == out_rate
                       ? static_cast<int64_t>(v->c_consumed)
                       : static_cast<int64_t>(v->c_consumed * static_cast<uint64_t>(v->src_rate) /
                                              static_cast<uint64_t>(out_rate));
  v->pos.store(v->c_base + played, std::memory_order_relaxed);

  if (n == avail && v->end_cmd.load(std::memory_order_acquire) == v->c_applied &&
      r + n >= v->end_at.load(std::memory_order_relaxed)) {
    v->ended_cmd.store(v->c_applied, std::memory_order_release);
  }
}

void mix(float* out, size_t frames) {
  Engine& e = *g_engine;
  e.in_mix.fetch_add(1, std::memory_order_seq_cst);
  std::fill(out, out + frames * 2, 0.0f);
  const int rate = e.mix_rate.load(std::memory_order_relaxed);
  const bool leaving = e.out_rate.load(std::memory_order_relaxed) != rate;
  for (auto& slot : e.slots) {
    Voice* v = slot.load(std::memory_order_seq_cst);
    if (v) mix_voice(v, out, frames, rate, leaving);
  }
  for (size_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
  e.in_mix.fetch_add(1, std::memory_order_seq_cst);
}

// For an output that no clock paces: mixes only what every playing voice already has,
// in pieces of a quarter ring.
void mix_when_decoded(float* out, size_t frames) {
  Engine& e = *g_engine;
  while (frames > 0) {
    size_t n = std::min<size_t>(frames, kRingFrames / 4);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t fading = SIZE_MAX;
    for (;;) {
      bool ready = true;
      fading = SIZE_MAX;
      // Counts as a mix, so no voice looked at here can be freed meanwhile.
      e.in_mix.fetch_add(1, std::memory_order_seq_cst);
      const int rate = e.mix_rate.load();
      for (auto& slot : e.slots) {
        Voice* v = slot.load();
        if (!v || !v->run.load() || v->out_rate.load() != rate) continue;
        uint64_t w = v->ring.published_write();
        const uint32_t cmd = v->cmd_seq.load();
        if (v->c_fade > 0 && (cmd != v->c_applied || v->flush_cmd.load() != v->c_applied)) {
          // It fades out of the old data it has first, in a mix of its own: until then
          // that data holds the ring, and the new data has no room to be made.
          uint64_t from = v->ring.read_index() + v->c_peek;
          if (v->c_old_end > from) {
            fading = std::min({fading, static_cast<size_t>(v->c_fade), static_cast<size_t>(v->c_old_end - from)});
            continue;
          }
          // Nothing to fade out of: straight on to the new data, once it is there.
          uint32_t flushed = 0;
          uint64_t at = 0;
          int64_t base = 0;
          if (read_flush(v, flushed, at, base) && flushed == cmd &&
              ((w > at && w - at >= n) || v->end_cmd.load() == cmd))
            continue;
          ready = false;
          break;
        }
        if (!mixer_sync(v, v->c_fade == 0)) {
          ready = false;
          break;
        }
        if (mixer_ended(v)) continue;
        uint64_t r = v->ring.read_index();
        if (w > r && w - r >= n) continue;
        if (v->end_cmd.load(std::memory_order_acquire) == v->c_applied) continue;
        ready = false;
        break;
      }
      e.in_mix.fetch_add(1, std::memory_order_seq_cst);
      if (ready || std::chrono::steady_clock::now() > deadline) break;
      std::unique_lock lk(e.mu);
      e.puller_waiting = true;
      e.wake = true;
      e.cv.notify_one();
      e.progress.wait_for(lk, std::chrono::milliseconds(2));
      e.puller_waiting = false;
    }
    n = std::min(n, fading);
    mix(out, n);
    out += n * 2;
    frames -= n;
  }
}

// ---------------------------------------------------------------------------------
// The output, as the worker keeps it.

void open_output(Engine& e) {
  e.out_shut.store(false);
  if (e.out->open(e.mix_rate.load())) e.out->pause(false);
}

void retarget(Voice* v, int rate);

// With the output to have another rate, an output open at the old one is closed, once
// the sounds on it have faded out, and every voice is made afresh at the new
// rate before the output opens again. True while it waits for a fade.
bool follow_rate(Engine& e, const std::vector<Voice*>& voices) {
  const int rate = e.out_rate.load();
  if (rate == e.mix_rate.load()) {
    e.fades_since = {};
    return false;
  }
  if (e.out->is_open()) {
    auto now = std::chrono::steady_clock::now();
    if (e.fades_since == std::chrono::steady_clock::time_point{}) e.fades_since = now;
    // The mixer brings every sound down meanwhile.
    bool fading = std::any_of(voices.begin(), voices.end(),
                              [](const Voice* v) { return v->heard.load(std::memory_order_acquire); });
    // Bounded, for an output whose callbacks have stopped.
    if (fading && now - e.fades_since < kSeekHurry) return true;
    e.out->close();
    e.closed_idle = true;
    e.silent_since = {};
    e.out_shut.store(true);
  }
  e.fades_since = {};
  e.mix_rate.store(rate);
  for (Voice* v : voices) {
    if (v->out_rate.load(std::memory_order_relaxed) != rate) retarget(v, rate);
  }
  return false;
}

// Called on the worker after the voices were serviced (so that a reopened
// device finds their data ready). With nothing to be heard for a moment, the device is
// closed: SDL's audio thread goes on waking at every period even while a device is
// paused, and with it closed the worker can sleep until asked for something. An output
// that must stay open (the disk driver's) is kept. True while the device waits to be
// closed.
bool keep_output(Engine& e, bool sounding, std::chrono::steady_clock::time_point now) {
  if (sounding) {
    e.silent_since = {};
    if (!e.out->is_open() && e.closed_idle) {
      e.closed_idle = false;
      open_output(e);
    }
    return false;
  }
  if (!e.out->is_open()) return false;
  if (!e.out->closes_when_silent()) return false;
  if (e.silent_since == std::chrono::steady_clock::time_point{}) e.silent_since = now;
  if (now - e.silent_since < kIdleClose) return true;
  e.out->close();
  e.closed_idle = true;
  e.out_shut.store(true);
  return false;
}

// ---------------------------------------------------------------------------------
// The worker.

// Sets the conversion up for what the decoder gives now. False when no resampler can be
// made for its rate.
bool configure(Voice* v) {
  int rate = v->dec->stream_rate();
  const int out = v->out_rate.load(std::memory_order_relaxed);
  if (rate != v->w_rate || out != v->w_out_rate || !v->soxr != (rate == out)) {
    v->soxr.reset();
    v->w_rate = rate;
    v->w_out_rate = out;
    if (rate < kMinSourceRate) return false;
    if (rate != out) {
      soxr_error_t err = nullptr;
      soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
      v->soxr.reset(soxr_create(rate, out, 2, &err, &io, &q, nullptr));
      if (err || !v->soxr) {
        v->soxr.reset();
        return false;
      }
      if (v->w_out.size() < 4 * kChunk) v->w_out.resize(4 * kChunk);
    }
  }
  v->w_channels = v->dec->channels();
  v->w_fold = fold_for(v->dec->layout());
  return v->w_channels > 0;
}

void mark_end(Voice* v) {
  v->end_at.store(v->ring.write_index(), std::memory_order_relaxed);
  v->end_cmd.store(v->w_cmd, std::memory_order_release);
  v->w_done = true;
}

// One step of decoding: up to about `frames` frames at the output rate into the ring.
// The caller has checked that the ring has kStepRoom free.
void step(Voice* v, size_t frames) {
  if (v->w_input_done) {
    // Only the resampler's tail is left (of the stream, or of a part before another).
    size_t odone = 0;
    if (v->soxr) soxr_process(v->soxr.get(), nullptr, 0, nullptr, v->w_out.data(), kStepRoom, &odone);
    if (odone) {
      v->ring.write(v->w_out.data(), odone);
      return;
    }
    if (v->w_part_change) {
      v->w_part_change = false;
      v->w_input_done = false;
      if (configure(v)) return;
    }
    mark_end(v);
    return;
  }
  const int ch = v->w_channels;
  const bool plain = ch == 2 && is_plain_stereo(v->w_fold);
  size_t want = v->soxr ? frames * static_cast<size_t>(v->w_rate) / static_cast<size_t>(v->w_out_rate) : frames;
  want = std::max<size_t>(want, 64);
  if (!plain && v->w_in.size() < want * ch) v->w_in.resize(want * ch);
  if (v->w_st.size() < want * 2) v->w_st.resize(want * 2);
  // Stereo goes straight where the rest of the way expects it.
  float* dst = plain ? v->w_st.data() : v->w_in.data();
  size_t got = v->dec->read(dst, want);
  if (got > want) got = want;
  if (got == 0) {
    v->w_input_done = true;
    v->w_part_change = v->dec->next_part();
    return;
  }
  keep_finite(dst, got * static_cast<size_t>(ch));
  if (!plain) to_stereo(v->w_in.data(), v->w_st.data(), got, ch, v->w_fold);
  if (!v->soxr) {
    v->ring.write(v->w_st.data(), got);
    return;
  }
  size_t fed = 0;
  for (int guard = 0; fed < got && guard < 64; ++guard) {
    size_t idone = 0, odone = 0;
    soxr_process(v->soxr.get(), v->w_st.data() + fed * 2, got - fed, &idone, v->w_out.data(), kStepRoom, &odone);
    fed += idone;
    if (odone) v->ring.write(v->w_out.data(), odone);
    if (idone == 0 && odone == 0) break;
  }
}

std::atomic<void (*)()> g_seek_shown{nullptr};

// The decoder is put at the new place and the first of its data made before the mixer
// is shown where that data starts, so the mixer goes from the old data (already cut off
// when the seek was asked for) straight to new data, with no period of silence between.
void carry_out_reposition(Voice* v, uint32_t cmd, int64_t target) {
  int64_t len = v->dec->length();
  if (len >= 0 && target > len) target = len;
  if (target < 0) target = 0;
  bool ok = v->dec->seek(target);
  // The part sought into may have another shape than the one the conversion is set up
  // for; what the resampler still holds belongs to the old place either way.
  if (ok && v->soxr && v->dec->stream_rate() == v->w_rate) soxr_clear(v->soxr.get());
  if (ok) ok = configure(v);
  v->w_input_done = !ok;
  v->w_part_change = false;
  v->w_done = false;
  v->w_cmd = cmd;
  v->w_cmd_at = std::chrono::steady_clock::now();
  uint64_t at = v->ring.write_index();
  if (ok && v->ring.space() >= kStepRoom) step(v, kFirstChunk);
  uint32_t g = v->flush_gen.load();
  v->flush_gen.store(g + 1);
  v->flush_cmd.store(cmd);
  v->flush_at.store(at);
  v->flush_base.store(target);
  v->flush_gen.store(g + 2);
  if (auto hook = g_seek_shown.load(std::memory_order_acquire)) hook();
  if (!ok) mark_end(v);
}

// Makes the voice's data afresh for an output at `rate`, from where the sound stands.
// Only while no mix runs (the output is closed), so the mixer's own state is set here
// too.
void retarget(Voice* v, int rate) {
  v->out_rate.store(rate, std::memory_order_relaxed);
  // The old output stopped wherever the wave was; the new one brings it up.
  v->c_fade = 0;
  v->c_peek = 0;
  v->heard.store(false);
  const uint32_t cmd = v->w_cmd;
  // A reposition still to be carried out, or a sound at its end (which starts again
  // through one), is made at the new rate anyway.
  if (v->cmd_seq.load(std::memory_order_acquire) != cmd || v->ended_for(cmd)) return;
  const bool taken_in = v->c_applied == cmd;
  int64_t at = taken_in ? v->pos.load(std::memory_order_relaxed) : v->flush_base.load();
  // What the ring holds was made for the old rate.
  v->ring.set_read(v->ring.write_index());
  v->end_cmd.store(kNone);
  carry_out_reposition(v, cmd, at);
  if (taken_in) {
    v->c_base = at;
    v->c_consumed = 0;
  }
  v->w_filling = true;
}

struct Serviced {
  bool more = false;   // there is more to do at once
  bool hurry = false;  // a seek the mixer has not taken in yet: look again soon
  std::chrono::nanoseconds due = kWorkerNap;  // when the ring will have run down to its mark
};

size_t frames_in(const Voice* v, std::chrono::nanoseconds t) {
  return static_cast<size_t>(static_cast<uint64_t>(t.count()) * static_cast<uint64_t>(v->w_out_rate) / 1000000000ull);
}

// Keeps one voice's ring full.
Serviced service(Voice* v) {
  Serviced r;
  // A few steps at a time: between them the worker looks at the other voices and the
  // device, which a new sound waits for before it is heard. A seek asked for meanwhile
  // is carried out at once, between two steps.
  for (int n = 0; n < kStepsPerPass; ++n) {
    uint32_t cmd = v->cmd_seq.load(std::memory_order_acquire);
    if (cmd != v->w_cmd) {
      carry_out_reposition(v, cmd, v->cmd_target.load(std::memory_order_relaxed));
      v->w_filling = true;
      r.more = true;
    }
    // Until the mixer has dropped the stale frames, the room kept for a seek may be
    // used: the new data must not wait for them.
    bool taken_in = v->applied_cmd.load(std::memory_order_acquire) == v->w_cmd;
    size_t room = taken_in ? kStepRoom + kSeekRoom : kStepRoom;
    size_t space = v->ring.space();
    if (v->w_done || space < room) {
      v->w_filling = false;
      r.more = false;
      break;
    }
    // A ring that reaches its mark before the worker's shortest nap is filled now.
    if (!v->w_filling && v->ring.capacity() - space >= kRefillBelow + frames_in(v, kShortestNap)) break;
    v->w_filling = true;
    r.more = true;
    step(v, kChunk);
  }
  if (!v->w_filling && !v->w_done) {
    size_t held = v->ring.capacity() - v->ring.space();
    size_t above = held > kRefillBelow ? held - kRefillBelow : 0;
    r.due = std::chrono::nanoseconds(static_cast<int64_t>(above * 1000000000ull / static_cast<uint64_t>(v->w_out_rate)));
  }
  r.hurry = v->applied_cmd.load(std::memory_order_acquire) != v->w_cmd && v->run.load(std::memory_order_acquire) &&
            std::chrono::steady_clock::now() - v->w_cmd_at < kSeekHurry;
  return r;
}

void reclaim(Engine& e) {
  for (size_t i = 0; i < e.retired.size();) {
    uint64_t seen = e.retired[i].second;
    if ((seen & 1) == 0 || e.in_mix.load(std::memory_order_seq_cst) != seen) {
      e.retired[i] = std::move(e.retired.back());
      e.retired.pop_back();
    } else {
      ++i;
    }
  }
}

void retire(Engine& e, std::unique_ptr<Voice> v) {
  for (auto& slot : e.slots) {
    if (slot.load(std::memory_order_relaxed) == v.get()) slot.store(nullptr, std::memory_order_seq_cst);
  }
  e.retired.emplace_back(std::move(v), e.in_mix.load(std::memory_order_seq_cst));
}

// Decodes without holding the lock, so the program's thread never waits on a decode:
// only the worker frees voices, so the ones it took stay valid meanwhile.
void worker_main() {
  Engine& e = *g_engine;
  std::vector<Voice*> taken;
  auto last_check = std::chrono::steady_clock::now();
  std::unique_lock lk(e.mu);
  while (!e.quit) {
    taken.clear();
    for (const auto& v : e.voices) taken.push_back(v.get());
    e.wake = false;
    lk.unlock();
    bool worked = false;
    std::chrono::nanoseconds due = kWorkerNap;
    bool sounding = false;  // some voice is to be heard
    bool hurry = follow_rate(e, taken);
    for (Voice* v : taken) {
      Serviced sv = service(v);
      worked |= sv.more;
      hurry |= sv.hurry;
      if (v->run.load(std::memory_order_acquire) && !v->ended_for(v->cmd_seq.load())) {
        sounding = true;
        due = std::min(due, sv.due);
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_check > kDeviceLookEvery) {
      last_check = now;
      e.out->replace_if_lost();
    }
    bool closing_soon = keep_output(e, sounding, now);
    lk.lock();
    for (size_t i = 0; i < e.voices.size();) {
      Voice* v = e.voices[i].get();
      // Not before a stopped sound has faded out, where an output plays it.
      bool released =
          v->closing.load(std::memory_order_acquire) &&
          ((!v->run.load(std::memory_order_acquire) && (!v->heard.load(std::memory_order_acquire) || !e.out->is_open())) ||
           v->ended_for(v->cmd_seq.load()));
      if (released) {
        retire(e, std::move(e.voices[i]));
        e.voices.erase(e.voices.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    reclaim(e);
    if (e.puller_waiting) e.progress.notify_all();
    if (!worked && !e.wake) {
      e.worker_idle = true;
      e.worker_hurry = hurry;
      ++e.worker_waits;
      e.idle.notify_all();
      if (!sounding && !e.out->is_open() && e.retired.empty()) {
        // Nothing plays and nothing is heard: only an operation can change that.
        e.cv.wait(lk, [&] { return e.quit || e.wake; });
      } else {
        // While something plays, the rings drain, and the worker looks again when the
        // first of them has run down to its mark. With nothing playing but the device
        // still open (about to close, or the disk driver's), only the device needs a
        // look now and then.
        std::chrono::nanoseconds wait = hurry                ? std::chrono::nanoseconds(kSeekNap)
                                        : !e.retired.empty() ? std::chrono::nanoseconds(kRetiredNap)
                                        : sounding           ? due
                                        : closing_soon       ? std::chrono::nanoseconds(kWorkerNap)
                                                             : std::chrono::nanoseconds(kIdleNap);
        e.cv.wait_for(lk, wait, [&] { return e.quit || e.wake; });
      }
      e.worker_idle = false;
    }
  }
  e.out->worker_ends();
}

void nudge(Engine& e) {
  {
    std::lock_guard lk(e.mu);
    e.wake = true;
  }
  e.cv.notify_one();
}

// At process end: stop the worker and the output before anything static goes.
void shutdown() {
  Engine& e = *g_engine;
  {
    std::lock_guard lk(e.mu);
    e.quit = true;
  }
  e.cv.notify_one();
  if (e.worker.joinable()) e.worker.join();
  e.out->quit();
  for (auto& slot : e.slots) slot.store(nullptr);
  e.voices.clear();
  e.retired.clear();
  e.handles.clear();
}

bool ensure_started() {
  Engine& e = eng();
  if (e.started) return e.usable;
  e.started = true;
  silence_library_logs();
  if (!e.out) e.out = sdl_output();
  static const Mixer mixer{mix, mix_when_decoded};
  int rate = e.out->start(mixer);
  if (rate <= 0) return false;
  // The output opens when the first sound is to be heard.
  e.closed_idle = true;
  e.out_rate.store(rate);
  e.mix_rate.store(rate);
  e.device_rate = rate;
  e.rate_follows = e.out->takes_any_rate();
  e.worker = std::thread(worker_main);
  std::atexit(shutdown);
  e.usable = true;
  return true;
}

Voice* find(int32_t h) {
  if (!g_engine || h == 0) return nullptr;
  auto it = g_engine->handles.find(h);
  return it == g_engine->handles.end() ? nullptr : it->second;
}

void reposition(Voice* v, int64_t frame, double seconds) {
  v->pending_pos = seconds;
  v->cmd_target.store(frame, std::memory_order_relaxed);
  v->cmd_seq.fetch_add(1, std::memory_order_release);
  nudge(*g_engine);
}

// Frames of the sound's timeline; -1 while not known. A stream that did not tell its
// length has it once played to its end. A sound with no frames at all lasts one, of
// silence: a length of 0 says that the length is not known, and a player would wait at
// its start for ever.
int64_t timeline_length(Voice* v) {
  int64_t len = v->dec->length();
  if (len < 0 && v->learned_length < 0 && v->ended_for(v->cmd_seq.load(std::memory_order_relaxed))) {
    v->learned_length = v->pos.load(std::memory_order_relaxed);
  }
  if (len < 0) len = v->learned_length;
  return len == 0 ? 1 : len;
}

double length_seconds(Voice* v) {
  int64_t len = timeline_length(v);
  return len > 0 ? static_cast<double>(len) / v->src_rate : 0.0;
}

bool sounding(const Voice* v) {
  return v->run.load(std::memory_order_acquire) && !v->ended_for(v->cmd_seq.load(std::memory_order_acquire));
}

bool anything_sounding(Engine& e) {
  std::lock_guard lk(e.mu);
  return std::any_of(e.voices.begin(), e.voices.end(), [](const auto& v) { return sounding(v.get()); });
}

// When the sounds still to be heard all want a rate the output does not have, the
// output follows them: the new track of a track change, once the old one is stopped.
void follow_sounding(Engine& e) {
  if (!e.rate_follows) return;
  int want = 0;
  {
    std::lock_guard lk(e.mu);
    for (const auto& v : e.voices) {
      if (!sounding(v.get())) continue;
      if (want != 0 && v->want != want) return;
      want = v->want;
    }
  }
  if (want == 0 || want == e.out_rate.load()) return;
  e.out_rate.store(want);
  nudge(e);
}

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int32_t engine_open(const std::string& path) {
  if (!ensure_started()) return 0;
  Engine& e = eng();
  // Opened with nothing else sounding, the sound sets the rate of the output, so that
  // it plays unconverted (a synthesiser renders at the device's). While another sound
  // is heard the rate stays, and the new one is converted to it. Only this thread
  // starts sounds, so what is seen here still holds when the voice is added below.
  const bool sets_rate = e.rate_follows && !anything_sounding(e);
  OpenOptions opt;
  opt.out_rate = sets_rate ? e.device_rate : e.out_rate.load();
  opt.midi_bank = e.bank;
  std::unique_ptr<Decoder> dec = open_decoder(path, opt);
  if (!dec || dec->rate() < kMinSourceRate || dec->channels() <= 0) return 0;
  const int own = dec->rate();
  const int want = own >= kMinMixRate && own <= kMaxMixRate ? own : e.device_rate;
  const int rate = sets_rate ? want : opt.out_rate;
  auto owned = std::make_unique<Voice>(std::move(dec), rate, want);
  Voice* v = owned.get();
  if (!configure(v)) return 0;
  {
    std::lock_guard lk(e.mu);
    int free_slot = -1;
    for (int i = 0; i < kMaxVoices; ++i) {
      if (!e.slots[i].load(std::memory_order_relaxed)) {
        free_slot = i;
        break;
      }
    }
    if (free_slot < 0) return 0;
    e.out_rate.store(rate);  // the worker makes the held voices afresh at it
    e.voices.push_back(std::move(owned));
    e.slots[free_slot].store(v, std::memory_order_seq_cst);
    e.wake = true;
  }
  e.cv.notify_one();
  int32_t h = e.next_handle;
  while (e.handles.count(h) || h == 0) h = h == INT32_MAX ? 1 : h + 1;
  e.next_handle = h == INT32_MAX ? 1 : h + 1;
  e.handles[h] = v;
  return h;
}

void engine_set_volume(int32_t h, float volume) {
  Voice* v = find(h);
  if (!v) return;
  if (!(volume >= 0.0f)) volume = 0.0f;  // NaN included
  if (volume > 1.0f) volume = 1.0f;
  v->volume.store(volume, std::memory_order_relaxed);
}

void engine_play(int32_t h) {
  Voice* v = find(h);
  if (!v) return;
  if (v->ended_for(v->cmd_seq.load(std::memory_order_relaxed))) reposition(v, 0, 0.0);
  v->run.store(true, std::memory_order_release);
  nudge(eng());
  follow_sounding(eng());
}

void engine_pause(int32_t h) {
  Voice* v = find(h);
  if (!v) return;
  v->run.store(false, std::memory_order_release);
  follow_sounding(eng());
}

void engine_stop(int32_t h) {
  Voice* v = find(h);
  if (!v) return;
  v->run.store(false, std::memory_order_release);
  reposition(v, 0, 0.0);
  follow_sounding(eng());
}

int32_t engine_playing(int32_t h) {
  Voice* v = find(h);
  if (!v) return 0;
  return v->run.load(std::memory_order_acquire) && !v->ended_for(v->cmd_seq.load(std::memory_order_relaxed)) ? -1
                                                                                                              : 0;
}

double engine_length(int32_t h) {
  Voice* v = find(h);
  return v ? length_seconds(v) : 0.0;
}

double engine_elapsed(int32_t h) {
  Voice* v = find(h);
  if (!v) return 0.0;
  uint32_t cmd = v->cmd_seq.load(std::memory_order_relaxed);
  if (v->applied_cmd.load(std::memory_order_acquire) != cmd) return v->pending_pos;
  int64_t len = timeline_length(v);
  int64_t pos = v->pos.load(std::memory_order_relaxed);
  if (v->ended_for(cmd)) {
    if (len > 0) return static_cast<double>(len) / v->src_rate;
  } else if (len >= 0 && pos >= len) {
    // Still heard at its length (a synthesiser's last notes ringing out): the position
    // stays a frame short of it until the sound has ended, which the length tells.
    pos = len > 0 ? len - 1 : 0;
  }
  return static_cast<double>(pos) / v->src_rate;
}

void engine_seek(int32_t h, double seconds) {
  Voice* v = find(h);
  if (!v || !(seconds >= 0.0)) return;
  double len = length_seconds(v);
  if (len > 0 && seconds >= len) {
    v->run.store(false, std::memory_order_release);
    return;
  }
  // A sound that has played to its end is not playing: moving it does not start it.
  if (v->ended_for(v->cmd_seq.load(std::memory_order_relaxed))) v->run.store(false, std::memory_order_release);
  double frame = std::floor(seconds * v->src_rate + 0.5);
  if (frame > 9.0e18) return;
  reposition(v, static_cast<int64_t>(frame), seconds);
}

void engine_close(int32_t h) {
  Voice* v = find(h);
  if (!v) return;
  g_engine->handles.erase(h);
  v->closing.store(true, std::memory_order_release);
  nudge(*g_engine);
}

bool engine_use_output(std::unique_ptr<Output> out) {
  Engine& e = eng();
  if (e.started) return false;
  e.out = std::move(out);
  return true;
}

bool engine_wait_worker_idle() {
  if (!g_engine) return true;
  Engine& e = *g_engine;
  std::unique_lock lk(e.mu);
  if (!e.idle.wait_for(lk, std::chrono::seconds(10), [&] { return e.quit || (e.worker_idle && !e.wake); }))
    return false;
  if (!e.worker_hurry || e.quit) return true;
  // It looks again in a moment, for a seek the mixer may have taken in since: that
  // moment is let pass.
  uint64_t seen = e.worker_waits;
  e.wake = true;
  e.cv.notify_one();
  return e.idle.wait_for(lk, std::chrono::seconds(10),
                         [&] { return e.quit || (e.worker_idle && !e.wake && e.worker_waits != seen); });
}

void engine_on_seek_shown(void (*hook)()) { g_seek_shown.store(hook, std::memory_order_release); }

int engine_output_rate() { return g_engine ? g_engine->out_rate.load() : 0; }

bool engine_output_closed() { return !g_engine || g_engine->out_shut.load(); }

int engine_live_sounds() {
  if (!g_engine) return 0;
  Engine& e = *g_engine;
  std::lock_guard lk(e.mu);
  return static_cast<int>(e.voices.size() + e.retired.size());
}

void engine_set_midi_bank(const std::string& path) {
  if (path.empty()) {
    eng().bank.clear();
  } else if (is_regular_file(path)) {
    eng().bank = path;
  }
}

}  // namespace vorl::snd

