// What the engine needs of a decoder: interleaved float frames at the decoder's own
// rate and channel count, an exact seek and a length. One implementation per library;
// open_decoder picks among them by the file's content first and its name second.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorl::snd {

class Decoder {
 public:
  virtual ~Decoder() = default;
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  // Frames at rate(); -1 while it cannot be told. May become known (or exact) later,
  // so it is read again whenever it is needed.
  int64_t length() const { return length_.load(std::memory_order_acquire); }
  // Up to `frames` frames into `out`; 0 only at the end (or on an error that ends it).
  virtual size_t read(float* out, size_t frames) = 0;
  // Puts the next read at `frame` (already clamped to the length by the caller).
  virtual bool seek(int64_t frame) = 0;

 protected:
  int rate_ = 0;
  int channels_ = 0;
  std::atomic<int64_t> length_{-1};
};

struct OpenOptions {
  int out_rate = 48000;    // synthesising decoders render at this rate
  std::string midi_bank;   // SoundFont file; "" for the built-in one
};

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
