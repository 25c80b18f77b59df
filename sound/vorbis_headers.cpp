/*
 * Finds the setup header of each given Ogg stream and checks its codebooks bit by bit, without
 * decoding audio. For each link, pages are located and verified by checksum, their segments are
 * joined into packets, and the third packet goes to the codebook check, which reads it through a
 * bounded bit reader. Data that runs out or breaks a rule gives false, and the first bad link ends
 * the search.
 */
#include "sound/vorbis_headers.h"

#include <cstdio>
#include <cstring>

#include "os/file.h"

namespace vorl::snd {
namespace {

class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Vorbis packs its fields from the lowest bit of each byte up.
  bool read(int n, uint64_t& v) {
    // The bound is tested before any bit is taken, so a failed read leaves both the position and v
    // unchanged.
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

// The number of bits needed to write v: 0 gives 0, 4 gives 3, 8 gives 4.
int ilog(uint64_t v) {
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// The greatest r with r to the power dim not above entries.
uint64_t lookup1_values(uint64_t entries, uint64_t dim) {
  // For 100 entries and dimension 3, 4 cubed is 64 and 5 cubed is 125, so the result is 4. dim
  // must not be 0: acc would stay 1 and the loop would not end. Stopping once acc passes entries
  // keeps the product from overflowing.
  uint64_t r = 0;
  for (;;) {
    uint64_t next = r + 1, acc = 1;
    for (uint64_t i = 0; i < dim && acc <= entries; ++i) acc *= next;
    if (acc > entries) return r;
    r = next;
  }
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The checksum runs from the highest bit down, starting at 0 and with no final inversion, so the
// common reflected CRC-32 would not match it.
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
bool setup_header_is_sound(std::FILE* f, int64_t offset, uint32_t serial) {
  // Windows grow from 64 KiB to 4 MiB, each read afresh from offset with packet and count
  // restarted. A setup header not complete within the largest window counts as not found.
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
      // The short circuit matters: the checksum is computed only when the whole page lies in the
      // buffer. After a mismatch the scan moves one byte, as a real page may start inside the
      // bytes just rejected.
      if (!whole || ogg_crc(h, 27 + segments + body) != le32(h + 22)) {
        ++at;
        continue;
      }
      if (le32(h + 14) == serial) {
        const uint8_t* data = h + 27 + segments;
        for (size_t i = 0; i < segments; ++i) {
          packet.insert(packet.end(), data, data + h[27 + i]);
          data += h[27 + i];
          // A segment of 255 bytes means the packet goes on, possibly in the stream's next page,
          // which is why packet outlives the page. A 600-byte packet has segments 255, 255 and 90.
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

}  // namespace

bool codebooks_are_sound(const std::vector<uint8_t>& packet) {
  if (packet.size() < 7 || packet[0] != 5 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0) return false;
  Bits b(packet.data() + 7, packet.size() - 7);
  uint64_t count = 0;
  if (!b.read(8, count)) return false;
  // The stored count is one less than the number of books, hence the inclusive bound.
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
        // The stored value is the length less one, so v stands for length v + 1. Lengths 1, 2 and
        // 2 add 2^31 + 2^30 + 2^30 = 2^32, a complete code.
        kraft += uint64_t{1} << (31 - v);
      }
    } else {
      uint64_t length = 0;
      if (!b.read(5, length)) return false;
      ++length;
      // Each pass reads how many entries have the current length. With 4 entries and starting
      // length 2, a 3-bit count of 4 adds 4 << 30 = 2^32. Zero counts do not advance e, but each
      // uses up bits, so the loop ends at the latest with the packet.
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
      // The lookup values must be passed exactly, since the next book starts at the following bit.
      // The product stays below 2^45, so it cannot wrap.
      if (!b.skip(values * (bits + 1))) return false;
    }
  }
  return true;
}

bool setup_headers_are_sound(const std::string& path, const std::vector<OggLink>& links) {
  if (links.empty()) return false;
  std::FILE* f = os::fopen_regular(path);
  if (!f) return false;
  bool sound = true;
  for (size_t i = 0; i < links.size() && sound; ++i) sound = setup_header_is_sound(f, links[i].offset, links[i].serial);
  std::fclose(f);
  return sound;
}

}  // namespace vorl::snd
