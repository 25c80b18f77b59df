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

namespace vorl::snd {
namespace {

// libvorbis 1.3.7 divides by a codebook's dimension while decoding, and a book it
// failed to set up (codeword lengths that make no complete prefix code) stays behind
// zeroed, with dimension 0, when the decoder is set up again: a crash of the whole
// process. A dimension of 0 in the header also has it count lookup values for ever.
// So every setup header is read here first, far enough to check each codebook, and a
// stream with a book libvorbis cannot take is refused.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Vorbis packs its fields from the lowest bit of each byte up.
  bool read(int n, uint64_t& v) {
    if (pos_ + static_cast<uint64_t>(n) > static_cast<uint64_t>(size_) * 8) return false;
    v = 0;
    for (int i = 0; i < n; ++i, ++pos_) v |= static_cast<uint64_t>((data_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
    return true;
  }
  bool skip(uint64_t n) {
    if (pos_ + n > static_cast<uint64_t>(size_) * 8) return false;
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t pos_ = 0;
};

int ilog(uint64_t v) {
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// The greatest r with r to the power dim not above entries.
uint64_t lookup1_values(uint64_t entries, uint64_t dim) {
  uint64_t r = 0;
  for (;;) {
    uint64_t next = r + 1, acc = 1;
    for (uint64_t i = 0; i < dim && acc <= entries; ++i) acc *= next;
    if (acc > entries) return r;
    r = next;
  }
}

bool codebooks_are_sound(const std::vector<uint8_t>& packet) {
  if (packet.size() < 7 || packet[0] != 5 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0) return false;
  Bits b(packet.data() + 7, packet.size() - 7);
  uint64_t count = 0;
  if (!b.read(8, count)) return false;
  for (uint64_t book = 0; book <= count; ++book) {
    uint64_t sync = 0, dim = 0, entries = 0, ordered = 0;
    if (!b.read(24, sync) || sync != 0x564342 || !b.read(16, dim) || !b.read(24, entries) || !b.read(1, ordered))
      return false;
    if (dim == 0 || entries == 0) return false;
    // The codeword lengths must make a complete prefix code (one codeword alone may
    // have any length): the sum of 2^(32 - length) over the used entries is 2^32.
    uint64_t v = 0, in_use = 0, kraft = 0;
    if (!ordered) {
      uint64_t sparse = 0;
      if (!b.read(1, sparse)) return false;
      for (uint64_t e = 0; e < entries; ++e) {
        uint64_t used = 1;
        if (sparse && !b.read(1, used)) return false;
        if (!used) continue;
        if (!b.read(5, v)) return false;
        ++in_use;
        kraft += uint64_t{1} << (31 - v);
      }
    } else {
      uint64_t length = 0;
      if (!b.read(5, length)) return false;
      ++length;
      for (uint64_t e = 0; e < entries; ++length) {
        if (!b.read(ilog(entries - e), v)) return false;
        e += v;
        if (e > entries || (v > 0 && length > 32)) return false;
        if (v > 0) kraft += v << (32 - length);
        in_use += v;
      }
    }
    if (in_use == 0 || (in_use > 1 && kraft != uint64_t{1} << 32)) return false;
    uint64_t lookup = 0;
    if (!b.read(4, lookup) || lookup > 2) return false;
    if (lookup > 0) {
      uint64_t bits = 0;
      if (!b.skip(64) || !b.read(4, bits) || !b.skip(1)) return false;
      uint64_t values = lookup == 1 ? lookup1_values(entries, dim) : entries * dim;
      if (!b.skip(values * (bits + 1))) return false;
    }
  }
  return true;
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t ogg_crc(const uint8_t* p, size_t n) {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = (i >= 22 && i < 26) ? 0 : p[i];  // the checksum field counts as zero
    crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
  }
  return crc;
}

// The setup header of the logical stream `serial`, taken from the pages from `offset`
// on as libogg takes them: pages whose checksum fails are passed over.
bool setup_header_is_sound(std::FILE* f, int64_t offset, long serial) {
  for (size_t window = 64 * 1024; window <= 4 * 1024 * 1024; window *= 4) {
    std::vector<uint8_t> buf(window);
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    buf.resize(std::fread(buf.data(), 1, buf.size(), f));
    std::vector<uint8_t> packet;
    int packets = 0;
    for (size_t at = 0; at + 27 <= buf.size();) {
      const uint8_t* h = buf.data() + at;
      size_t segments = h[26];
      size_t body = 0;
      bool whole = std::memcmp(h, "OggS", 4) == 0 && at + 27 + segments <= buf.size();
      if (whole) {
        for (size_t i = 0; i < segments; ++i) body += h[27 + i];
        whole = at + 27 + segments + body <= buf.size();
      }
      if (!whole || ogg_crc(h, 27 + segments + body) != le32(h + 22)) {
        ++at;
        continue;
      }
      if (static_cast<long>(le32(h + 14)) == serial) {
        const uint8_t* data = h + 27 + segments;
        for (size_t i = 0; i < segments; ++i) {
          packet.insert(packet.end(), data, data + h[27 + i]);
          data += h[27 + i];
          if (h[27 + i] == 255) continue;
          // The third packet is the setup header.
          if (++packets == 3) return codebooks_are_sound(packet);
          packet.clear();
        }
      }
      at += 27 + segments + body;
    }
    if (buf.size() < window) return false;  // the whole rest of the file was looked at
  }
  return false;
}

// Read through a handle of its own: the one libvorbisfile reads through keeps its place.
bool every_setup_header_is_sound(OggVorbis_File* vf, const std::string& path) {
  if (vf->links <= 0 || !vf->offsets || !vf->serialnos) return false;
  std::FILE* f = os::fopen_regular(path);
  if (!f) return false;
  bool sound = true;
  for (int i = 0; i < vf->links && sound; ++i) sound = setup_header_is_sound(f, vf->offsets[i], vf->serialnos[i]);
  std::fclose(f);
  return sound;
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
      !ov_seekable(vf.get()) || !every_setup_header_is_sound(vf.get(), path)) {
    return nullptr;
  }
  return std::make_unique<VorbisDecoder>(std::move(vf));
}

}  // namespace vorl::snd
