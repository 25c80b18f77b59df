// WAV, AIFF/AIFC, FLAC and Ogg Vorbis through libsndfile.
#include <sndfile.h>

#include "sound/decoder.h"

namespace vorl::snd {
namespace {

class SndfileDecoder final : public Decoder {
 public:
  SndfileDecoder(SNDFILE* f, const SF_INFO& info) : f_(f) {
    rate_ = info.samplerate;
    channels_ = info.channels;
    if (info.frames >= 0 && info.frames != SF_COUNT_MAX) length_.store(info.frames);
  }
  ~SndfileDecoder() override { sf_close(f_); }

  size_t read(float* out, size_t frames) override {
    sf_count_t got = sf_readf_float(f_, out, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }

  bool seek(int64_t frame) override { return sf_seek(f_, frame, SEEK_SET) >= 0; }

 private:
  SNDFILE* f_;
};

}  // namespace

std::unique_ptr<Decoder> open_sndfile(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return nullptr;
  int major = info.format & SF_FORMAT_TYPEMASK;
  // MPEG through libsndfile stops early on VBR files; that is mpg123's job.
  if (major == SF_FORMAT_MPEG || info.channels <= 0 || info.channels > 64 || info.samplerate <= 0 ||
      info.samplerate > 1000000) {
    sf_close(f);
    return nullptr;
  }
  return std::make_unique<SndfileDecoder>(f, info);
}

}  // namespace vorl::snd
