// What the engine needs of a decoder: interleaved float frames at the decoder's own
// rate and channel count, an exact seek and a length. One implementation per library;
// open_decoder picks among them by the file's content first and its name second. Each
// method says which of the layer's threads (sound/engine.h) calls it: a decoder is
// made on the program's thread, and from then on only the worker reads or seeks it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorl::snd {

// Where a channel is meant to be heard.
enum class Speaker : uint8_t {
  unknown,
  mono,
  front_left,
  front_right,
  front_center,
  lfe,
  back_left,
  back_right,
  back_center,
  side_left,
  side_right,
  front_left_center,
  front_right_center,
  top,
};

// The order WAV (by its channel mask bits), FLAC and most others give their channels in
// when a file says nothing more: FL FR FC LFE BL BR, then SL SR for 7.1. Channels past
// what the order covers are unknown.
std::vector<Speaker> standard_layout(int channels);
// The Vorbis I order (also Opus's for up to eight channels): FL FC FR for three,
// FL FC FR BL BR LFE for 5.1, and so on.
std::vector<Speaker> vorbis_layout(int channels);

class Decoder {
 public:
  // On the worker, when a closed sound is freed, or on the program's thread when an
  // open is refused and at process end, once the worker has stopped.
  virtual ~Decoder() = default;
  // Program's thread, at the open; fixed from then on. The rate that lengths, positions and seeks count frames at: the sound's timeline.
  int rate() const { return rate_; }
  // What read() gives now: its rate, channel count and their places. A stream whose
  // parts differ (a chained Ogg file) changes them only in seek() and next_part(); the
  // engine reads them after each. The program's thread reads them at the open, the
  // worker after that.
  int stream_rate() const { return stream_rate_ > 0 ? stream_rate_ : rate_; }
  // Program's thread, at the open. False for a decoder that renders at whatever rate it
  // was opened for (a synthesiser): its rate is the mix's, not the sound's own.
  bool has_own_rate() const { return !synthesised_; }
  int channels() const { return channels_; }
  std::vector<Speaker> layout() const {
    return static_cast<int>(layout_.size()) == channels_ ? layout_ : standard_layout(channels_);
  }
  // Worker. After read() gave 0: true when another part of another shape follows, which the
  // next read() gives; false at the end.
  virtual bool next_part() { return false; }
  // Frames at rate() (the whole of a stream whose parts differ); -1 while it cannot be
  // told. May become known (or exact) later, so it is read again whenever it is needed.
  // Any thread: the program's and the worker read it; the open, or later the MP3
  // length scan, stores it.
  int64_t length() const { return length_.load(std::memory_order_acquire); }
  // Worker. Up to `frames` frames of channels() each into `out`; 0 only at the end of the stream
  // or of a part (or on an error that ends it).
  virtual size_t read(float* out, size_t frames) = 0;
  // Worker. Puts the next read at `frame` of the timeline (already clamped to the length by the
  // caller).
  virtual bool seek(int64_t frame) = 0;

 protected:
  int rate_ = 0;
  int stream_rate_ = 0;  // 0: the same as rate_
  int channels_ = 0;
  std::vector<Speaker> layout_;  // empty: the standard order
  bool synthesised_ = false;
  std::atomic<int64_t> length_{-1};
};

struct OpenOptions {
  int out_rate = 48000;    // synthesising decoders render at this rate
  std::string midi_bank;   // SoundFont file; "" for the built-in one
};

// Program's thread, as are the opens below.
std::unique_ptr<Decoder> open_decoder(const std::string& path, const OpenOptions& opt);

// One per library; each answers nullptr when the file is not for it or is unreadable.
std::unique_ptr<Decoder> open_sndfile(const std::string& path);
std::unique_ptr<Decoder> open_vorbis(const std::string& path);
std::unique_ptr<Decoder> open_mpg123(const std::string& path);
std::unique_ptr<Decoder> open_xmp(const std::string& path, int out_rate);
std::unique_ptr<Decoder> open_midi(const std::string& path, const OpenOptions& opt);

// Makes the libraries keep quiet, all of them in one place; safe to call more than once.
void silence_library_logs();

}  // namespace vorl::snd
