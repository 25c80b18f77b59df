// WAV, AIFF/AIFC, FLAC and the other formats libsndfile knows (Ogg FLAC and Opus among
// them) through libsndfile. Ogg Vorbis never comes here: the probe hands it to its own
// decoder, which checks the setup header first.
#include <sndfile.h>
#include <unistd.h>

#include <vector>

#include "os/file.h"
#include "sound/decoder.h"

namespace vorl::snd {
namespace {

Speaker speaker_of(int position) {
  switch (position) {
    case SF_CHANNEL_MAP_MONO: return Speaker::mono;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return Speaker::front_left;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return Speaker::front_right;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return Speaker::front_center;
    case SF_CHANNEL_MAP_REAR_CENTER: return Speaker::back_center;
    case SF_CHANNEL_MAP_REAR_LEFT: return Speaker::back_left;
    case SF_CHANNEL_MAP_REAR_RIGHT: return Speaker::back_right;
    case SF_CHANNEL_MAP_LFE: return Speaker::lfe;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return Speaker::front_left_center;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return Speaker::front_right_center;
    case SF_CHANNEL_MAP_SIDE_LEFT: return Speaker::side_left;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return Speaker::side_right;
    case SF_CHANNEL_MAP_TOP_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return Speaker::top;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return Speaker::side_left;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return Speaker::side_right;
    default: return Speaker::unknown;
  }
}

// The places the file names (a WAVE_FORMAT_EXTENSIBLE mask, a CAF or AIFF layout), or
// the order its format defines.
std::vector<Speaker> layout_of(SNDFILE* f, const SF_INFO& info) {
  std::vector<int> map(static_cast<size_t>(info.channels), 0);
  if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
    std::vector<Speaker> l;
    for (int p : map) l.push_back(speaker_of(p));
    return l;
  }
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) return vorbis_layout(info.channels);
  return standard_layout(info.channels);
}

using SndfileHandle = os::Owned<SNDFILE, sf_close>;

class SndfileDecoder final : public Decoder {
 public:
  SndfileDecoder(SndfileHandle f, os::OwnedFd fd, const SF_INFO& info) : fd_(std::move(fd)), f_(std::move(f)) {
    rate_ = info.samplerate;
    channels_ = info.channels;
    layout_ = layout_of(f_.get(), info);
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
  os::OwnedFd fd_;
  SndfileHandle f_;
};

}  // namespace

std::unique_ptr<Decoder> open_sndfile(const std::string& path) {
  SF_INFO info{};
  // Opened by descriptor, so libsndfile sees no file name: given a name, it falls back
  // on the extension when the content says nothing it knows, and decodes a damaged
  // file named .mp3 through a libmpg123 handle of its own, which prints its complaints
  // on the terminal.
  os::OwnedFd file = os::open_regular(path);
  if (!file) return nullptr;
  SndfileHandle f(sf_open_fd(file.get(), SFM_READ, &info, SF_FALSE));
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
