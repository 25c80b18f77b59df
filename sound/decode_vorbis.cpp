// Ogg Vorbis through libvorbisfile: libsndfile 1.2 lands its Ogg seeks frames (even
// whole blocks) away from the frame asked for, while ov_pcm_seek is exact, pre-roll
// included.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>

#include "sound/decoder.h"

namespace vorl::snd {
namespace {

class VorbisDecoder final : public Decoder {
 public:
  explicit VorbisDecoder(OggVorbis_File* vf) : vf_(vf) {
    vorbis_info* vi = ov_info(vf_, -1);
    rate_ = static_cast<int>(vi->rate);
    channels_ = vi->channels;
    ogg_int64_t total = ov_pcm_total(vf_, -1);
    if (total >= 0) length_.store(total);
  }
  ~VorbisDecoder() override {
    ov_clear(vf_);
    delete vf_;
  }

  size_t read(float* out, size_t frames) override {
    size_t done = 0;
    // A few empty reads in a row (holes in a damaged file) are passed over, not more.
    for (int misses = 0; done < frames && misses < 32;) {
      float** pcm = nullptr;
      int link = 0;
      long got = ov_read_float(vf_, &pcm, static_cast<int>(std::min<size_t>(frames - done, 4096)), &link);
      if (got == OV_HOLE || got == OV_EBADLINK || got == OV_EINVAL) {
        ++misses;
        continue;
      }
      if (got <= 0) break;
      vorbis_info* vi = ov_info(vf_, link);
      if (!vi || vi->channels != channels_ || vi->rate != rate_) break;  // a chained stream of another shape
      for (long i = 0; i < got; ++i) {
        for (int c = 0; c < channels_; ++c) out[(done + static_cast<size_t>(i)) * channels_ + c] = pcm[c][i];
      }
      done += static_cast<size_t>(got);
      misses = 0;
    }
    return done;
  }

  bool seek(int64_t frame) override { return ov_pcm_seek(vf_, frame) == 0; }

 private:
  OggVorbis_File* vf_;
};

}  // namespace

std::unique_ptr<Decoder> open_vorbis(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  auto* vf = new OggVorbis_File;
  if (ov_open_callbacks(f, vf, nullptr, 0, OV_CALLBACKS_DEFAULT) != 0) {
    std::fclose(f);
    delete vf;
    return nullptr;
  }
  vorbis_info* vi = ov_info(vf, -1);
  if (!vi || vi->channels <= 0 || vi->channels > 255 || vi->rate <= 0 || vi->rate > 1000000 || !ov_seekable(vf)) {
    ov_clear(vf);
    delete vf;
    return nullptr;
  }
  return std::make_unique<VorbisDecoder>(vf);
}

}  // namespace vorl::snd
