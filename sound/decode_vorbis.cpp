// Ogg Vorbis through libvorbisfile: libsndfile 1.2 lands its Ogg seeks frames (even
// whole blocks) away from the frame asked for, while ov_pcm_seek is exact, pre-roll
// included.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <vector>

#include "os/file.h"
#include "sound/decoder.h"
#include "sound/vorbis_headers.h"

namespace vorl::snd {
namespace {

// libvorbisfile keeps the serial numbers as the signed ints that libogg reads them as:
// their 32 bits are the serial.
std::vector<OggLink> links_of(const OggVorbis_File* vf) {
  std::vector<OggLink> links;
  if (vf->links <= 0 || !vf->offsets || !vf->serialnos) return links;
  for (int i = 0; i < vf->links; ++i)
    links.push_back({static_cast<int64_t>(vf->offsets[i]), static_cast<uint32_t>(vf->serialnos[i])});
  return links;
}

// A stream that libvorbisfile has opened: cleared (the file closed with it), then freed.
void clear_stream(OggVorbis_File* vf) {
  ov_clear(vf);
  delete vf;
}
using VorbisStream = os::Owned<OggVorbis_File, clear_stream>;

// A chained file's links may each have their own rate and channel count. The timeline
// counts frames at the first link's rate: a link at another rate takes the time it
// plays for, so the length is the sum of the links' durations, and a seek finds its
// link by time. read() stops where the shape changes; next_part() moves on.
class VorbisDecoder final : public Decoder {
 public:
  explicit VorbisDecoder(VorbisStream vf) : vf_(std::move(vf)) {
    OggVorbis_File* f = vf_.get();
    rate_ = static_cast<int>(ov_info(f, 0)->rate);
    int64_t pcm = 0;
    double seconds = 0;
    bool known = true;
    for (int i = 0; i < f->links; ++i) {
      vorbis_info* vi = ov_info(f, i);
      ogg_int64_t total = ov_pcm_total(f, i);
      if (!vi || vi->rate <= 0 || total < 0) {
        known = false;
        break;
      }
      links_.push_back({pcm, std::llround(seconds * rate_), static_cast<int>(vi->rate), vi->channels});
      pcm += total;
      seconds += static_cast<double>(total) / static_cast<double>(vi->rate);
    }
    if (!known || links_.empty()) {
      links_.assign(1, {0, 0, rate_, ov_info(f, 0)->channels});
      ogg_int64_t total = ov_pcm_total(f, -1);
      if (total >= 0) length_.store(total);
    } else {
      links_.push_back({pcm, std::llround(seconds * rate_), 0, 0});  // the end
      length_.store(links_.back().start);
    }
    adopt(0);
    // libvorbisfile 1.3.7 may leave a chained stream decoding from a later link after
    // the open (a mono first link followed by a 5.1 one does): the start is sought.
    if (f->links > 1) ov_pcm_seek(f, 0);
  }

  size_t read(float* out, size_t frames) override {
    size_t done = 0;
    if (!pending_.empty() && pending_link_ == link_) {
      size_t n = std::min(frames, pending_.size() / static_cast<size_t>(channels_));
      std::copy(pending_.begin(), pending_.begin() + static_cast<long>(n * channels_), out);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n * channels_));
      done = n;
    }
    if (!pending_.empty()) return done;  // another shape waits, or the rest of this one
    // A few empty reads in a row (holes in a damaged file) are passed over, not more.
    for (int misses = 0; done < frames && misses < 32;) {
      float** pcm = nullptr;
      int link = 0;
      long got = ov_read_float(vf_.get(), &pcm, static_cast<int>(std::min<size_t>(frames - done, 4096)), &link);
      if (got == OV_HOLE || got == OV_EBADLINK || got == OV_EINVAL) {
        ++misses;
        continue;
      }
      if (got <= 0) break;
      vorbis_info* vi = ov_info(vf_.get(), link);
      if (!vi) break;
      if (vi->channels != channels_ || vi->rate != stream_rate()) {
        // The next link has another shape: kept for when the engine has moved on to it.
        if (link < 0 || link >= static_cast<int>(links_.size()) - 1 || vi->channels <= 0 || vi->channels > 255 ||
            vi->rate <= 0 || vi->rate > 1000000) {
          break;
        }
        pending_link_ = link;
        pending_.resize(static_cast<size_t>(got) * static_cast<size_t>(vi->channels));
        for (long i = 0; i < got; ++i) {
          for (int c = 0; c < vi->channels; ++c) pending_[static_cast<size_t>(i) * vi->channels + c] = pcm[c][i];
        }
        break;
      }
      link_ = link;
      for (long i = 0; i < got; ++i) {
        for (int c = 0; c < channels_; ++c) out[(done + static_cast<size_t>(i)) * channels_ + c] = pcm[c][i];
      }
      done += static_cast<size_t>(got);
      misses = 0;
    }
    return done;
  }

  bool next_part() override {
    if (pending_.empty() || pending_link_ < 0) return false;
    adopt(pending_link_);
    return true;
  }

  bool seek(int64_t frame) override {
    pending_.clear();
    pending_link_ = -1;
    size_t i = 0;
    while (i + 2 < links_.size() && frame >= links_[i + 1].start) ++i;
    const Link& l = links_[i];
    int64_t into = frame - l.start;
    if (l.rate != rate_) into = std::llround(static_cast<double>(into) * l.rate / rate_);
    if (ov_pcm_seek(vf_.get(), l.pcm + into) != 0) return false;
    adopt(static_cast<int>(i));
    return true;
  }

 private:
  struct Link {
    int64_t pcm;    // first sample, as libvorbisfile counts across links
    int64_t start;  // first frame on the timeline
    int rate;
    int channels;
  };

  void adopt(int link) {
    link_ = link;
    const Link& l = links_[static_cast<size_t>(std::min<int>(link, static_cast<int>(links_.size()) - 1))];
    stream_rate_ = l.rate;
    channels_ = l.channels;
    layout_ = vorbis_layout(channels_);
  }

  VorbisStream vf_;
  std::vector<Link> links_;  // each link, then one for the end
  int link_ = 0;
  std::vector<float> pending_;  // decoded frames of a link of another shape
  int pending_link_ = -1;
};

}  // namespace

std::unique_ptr<Decoder> open_vorbis(const std::string& path) {
  std::FILE* f = os::fopen_regular(path);
  if (!f) return nullptr;
  os::OwnedFile file(f);
  auto unopened = std::make_unique<OggVorbis_File>();
  // A stream that fails to open leaves its file to the caller.
  if (ov_open_callbacks(f, unopened.get(), nullptr, 0, OV_CALLBACKS_DEFAULT) != 0) return nullptr;
  file.release();  // the stream's now
  VorbisStream vf(unopened.release());
  vorbis_info* vi = ov_info(vf.get(), -1);
  if (!vi || vi->channels <= 0 || vi->channels > 255 || vi->rate <= 0 || vi->rate > 1000000 ||
      !ov_seekable(vf.get()) || !setup_headers_are_sound(path, links_of(vf.get()))) {
    return nullptr;
  }
  return std::make_unique<VorbisDecoder>(std::move(vf));
}

}  // namespace vorl::snd
