// WAV, AIFF/AIFC, FLAC and Ogg Vorbis through libsndfile.
#include <sndfile.h>
#include <unistd.h>

#include "sound/decoder.h"
#include "sound/owned.h"
#include "sound/regular_file.h"

namespace vorl::snd {
namespace {

using SndfileHandle = Owned<SNDFILE, sf_close>;

class SndfileDecoder final : public Decoder {
 public:
  SndfileDecoder(SndfileHandle f, OwnedFd fd, const SF_INFO& info) : fd_(std::move(fd)), f_(std::move(f)) {
    rate_ = info.samplerate;
    channels_ = info.channels;
    if (info.frames >= 0 && info.frames != SF_COUNT_MAX) length_.store(info.frames);
  }

  size_t read(float* out, size_t frames) override {
    sf_count_t got = sf_readf_float(f_.get(), out, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }

  bool seek(int64_t frame) override {
    // libsndfile 1.2 never comes back from a seek far past the end of an Ogg Opus stream
    // whose length it could not tell; a target more than a day of audio away is
    // answered as the end instead.
    if (length() < 0 && frame > static_cast<int64_t>(rate_) * 86400) return false;
    return sf_seek(f_.get(), frame, SEEK_SET) >= 0;
  }

 private:
  // The descriptor outlives the handle that reads through it.
  OwnedFd fd_;
  SndfileHandle f_;
};

}  // namespace

std::unique_ptr<Decoder> open_sndfile(const std::string& path) {
  SF_INFO info{};
  // Opened by descriptor, so libsndfile sees no file name: given a name, it falls back
  // on the extension when the content says nothing it knows, and decodes a damaged
  // file named .mp3 through a libmpg123 handle of its own, which prints its complaints
  // on the terminal.
  int fd = open_regular(path);
  if (fd < 0) return nullptr;
  OwnedFd file(fd);
  SndfileHandle f(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
  if (!f) return nullptr;
  int major = info.format & SF_FORMAT_TYPEMASK;
  int minor = info.format & SF_FORMAT_SUBMASK;
  // MPEG through libsndfile stops early on VBR files, and its libmpg123 handle is not
  // quiet; that is mpg123's job, in any container.
  if (minor == SF_FORMAT_MPEG_LAYER_I || minor == SF_FORMAT_MPEG_LAYER_II || minor == SF_FORMAT_MPEG_LAYER_III) {
    f.reset();
    file.reset();
    return open_mpg123(path);
  }
  if (major == SF_FORMAT_MPEG || info.channels <= 0 || info.channels > 64 || info.samplerate <= 0 ||
      info.samplerate > 1000000) {
    return nullptr;
  }
  return std::make_unique<SndfileDecoder>(std::move(f), std::move(file), info);
}

}  // namespace vorl::snd
