/*
 * Turns the bytes of a Standard MIDI File into a tempo map and an end tick, without playing
 * anything. The parse walks each track once for its last event and its tempo changes, merges the
 * changes of all tracks in tick order, and adds up the seconds at which each takes over. The
 * conversions between ticks and seconds then look up one entry and go on from it in a straight
 * line, so they need a successful parse first.
 */
#include "sound/midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorl::snd {
namespace {

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint32_t le32(const unsigned char* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

// Reads a variable-length quantity (at most four bytes); false past the end.
bool varlen(const unsigned char*& p, const unsigned char* end, uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    unsigned char b = *p++;
    out = (out << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return true;  // a fifth continuation is malformed; take what was read
}

struct RawTempo {
  int64_t tick;
  uint32_t us_per_quarter;
};

// Walks one track; its last event's tick and its tempo changes. A track cut short ends
// where its data ends.
int64_t walk_track(const unsigned char* p, const unsigned char* end, std::vector<RawTempo>& tempos) {
  // `last` moves only once an event is wholly there, so the delta before a broken event adds no
  // length.
  int64_t tick = 0, last = 0;
  unsigned char running = 0;
  while (p < end) {
    uint32_t delta = 0;
    if (!varlen(p, end, delta) || p >= end) break;
    tick += delta;
    unsigned char status = *p;
    if (status & 0x80) {
      ++p;
    } else if (running) {
      status = running;
    } else {
      break;  // data byte with no status to run on
    }
    if (status == 0xFF) {
      if (p >= end) break;
      unsigned char type = *p++;
      uint32_t len = 0;
      if (!varlen(p, end, len) || len > static_cast<uint32_t>(end - p)) break;
      if (type == 0x51 && len >= 3) {
        uint32_t us = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
        // A zero tempo would make a tick last no time, and tick_at divides by that.
        if (us > 0) tempos.push_back({tick, us});
      }
      p += len;
      // The end-of-track event counts too, so silence written before it belongs to the length.
      last = tick;
      if (type == 0x2F) break;
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      uint32_t len = 0;
      if (!varlen(p, end, len) || len > static_cast<uint32_t>(end - p)) break;
      p += len;
      last = tick;
      running = 0;
      continue;
    }
    if (status >= 0xF0) {
      // System common messages do not belong in a file; step over their data bytes.
      int n = status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
      if (end - p < n) break;
      p += n;
      last = tick;
      continue;
    }
    running = status;
    int n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    if (end - p < n) break;
    p += n;
    last = tick;
  }
  return last;
}

}  // namespace

bool MidiTiming::parse(const std::vector<unsigned char>& smf) {
  // Cleared first: after a failed parse the map is empty and both conversions give 0.
  map_.clear();
  end_tick_ = 0;
  if (smf.size() < 14 || std::memcmp(smf.data(), "MThd", 4) != 0) return false;
  uint32_t hlen = be32(&smf[4]);
  if (hlen < 6 || hlen > smf.size() - 8) return false;
  unsigned division = (unsigned(smf[12]) << 8) | smf[13];
  if (division == 0) return false;
  double sec_per_tick_fixed = 0;  // SMPTE timing: ticks of fixed length
  if (division & 0x8000) {
    // The high byte is the negated frame rate: 0xE728 is 256 - 231 = 25 frames of 40 ticks, 1 ms a
    // tick.
    int fps = 256 - (division >> 8);
    int per_frame = division & 0xFF;
    if (fps <= 0 || per_frame == 0) return false;
    sec_per_tick_fixed = 1.0 / (fps == 29 ? 29.97 : fps) / per_frame;
  }

  std::vector<RawTempo> tempos;
  size_t pos = 8 + hlen;
  int tracks = 0;
  while (pos + 8 <= smf.size()) {
    uint32_t len = be32(&smf[pos + 4]);
    size_t body = pos + 8;
    // A length beyond the data is cut to what is there, which also keeps `pos` within the file.
    size_t end = body + std::min<size_t>(len, smf.size() - body);
    if (std::memcmp(&smf[pos], "MTrk", 4) == 0) {
      end_tick_ = std::max(end_tick_, walk_track(&smf[body], smf.data() + end, tempos));
      ++tracks;
    }
    pos = end;
  }
  if (tracks == 0) return false;

  if (sec_per_tick_fixed > 0) {
    map_.push_back({0, 0.0, sec_per_tick_fixed});
    return true;
  }
  // Tempos arrive track after track, not in tick order. Stable, so that of several at one tick the
  // last read wins below.
  std::stable_sort(tempos.begin(), tempos.end(), [](const RawTempo& a, const RawTempo& b) { return a.tick < b.tick; });
  const double per_quarter = 1e-6 / division;
  map_.push_back({0, 0.0, 500000 * per_quarter});  // 120 beats a minute until told otherwise
  for (const RawTempo& t : tempos) {
    Tempo& prev = map_.back();
    // With 480 ticks a quarter at the default tempo, a change at tick 960 takes over at 1.0 s; if
    // it sets 250000, tick 1440 falls at 1.25 s.
    double at = prev.seconds + static_cast<double>(t.tick - prev.tick) * prev.sec_per_tick;
    if (t.tick == prev.tick) {
      prev.sec_per_tick = t.us_per_quarter * per_quarter;
    } else {
      map_.push_back({t.tick, at, t.us_per_quarter * per_quarter});
    }
  }
  return true;
}

double MidiTiming::seconds_at(int64_t tick) const {
  if (map_.empty()) return 0;
  auto it = std::upper_bound(map_.begin(), map_.end(), tick, [](int64_t t, const Tempo& m) { return t < m.tick; });
  // The entry before the first later one is in force at `tick`. The first entry sits at tick 0, so
  // a tick of 0 or more has one.
  const Tempo& m = *(it - 1);
  return m.seconds + static_cast<double>(tick - m.tick) * m.sec_per_tick;
}

int64_t MidiTiming::tick_at(double seconds) const {
  if (map_.empty() || seconds <= 0) return 0;
  auto it = std::upper_bound(map_.begin(), map_.end(), seconds, [](double s, const Tempo& m) { return s < m.seconds; });
  const Tempo& m = *(it - 1);
  return m.tick + static_cast<int64_t>(std::llround((seconds - m.seconds) / m.sec_per_tick));
}

std::vector<unsigned char> unwrap_rmi(std::vector<unsigned char> b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "RMID", 4) != 0) return b;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    uint32_t len = le32(&b[pos + 4]);
    size_t body = pos + 8;
    size_t n = std::min<size_t>(len, b.size() - body);
    if (std::memcmp(&b[pos], "data", 4) == 0) return std::vector<unsigned char>(b.begin() + body, b.begin() + body + n);
    // RIFF chunks are padded to an even length, and the pad byte is not in `len`.
    pos = body + n + (n & 1);
  }
  // An RMID without a data chunk gives nothing, which parse refuses as too short.
  return {};
}

}  // namespace vorl::snd
