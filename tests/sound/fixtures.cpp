/*
 * Builds small, predictable audio inputs in memory or on disk and measures decoded audio against
 * them. The byte builders grow vectors through shared little-endian and big-endian writers and
 * return a whole file image, which write_bytes can then store at a name from path(). Tones go out
 * through libsndfile or the support helper instead. The measuring functions at the end take
 * interleaved stereo floats and count from and to in frames, so a mono buffer doesn't suit them.
 */
#include "tests/sound/fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/audio_files.h"
#include "tests/support/temp_folder.h"

namespace fixtures {

namespace {

void put16le(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void put32le(std::vector<uint8_t>& b, uint32_t v) {
  put16le(b, v & 0xFFFF);
  put16le(b, v >> 16);
}
void put16be(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}
void put32be(std::vector<uint8_t>& b, uint32_t v) {
  put16be(b, v >> 16);
  put16be(b, v & 0xFFFF);
}
// Writes exactly width bytes: a shorter string is filled up with zeros and a longer one is cut. A
// string that fills the width gets no terminator, which is what four-letter ids need.
void put_text(std::vector<uint8_t>& b, const char* s, size_t width) {
  size_t n = std::strlen(s);
  for (size_t i = 0; i < width; ++i) b.push_back(i < n ? static_cast<uint8_t>(s[i]) : 0);
}
// MIDI variable-length number: seven bits a byte, high group first, with the top bit set on every
// byte but the last. The groups come out low end first, so they are stacked in tmp and popped in
// reverse. For 200 the stack is 0x48, 0x81 and the output 0x81 0x48. Five bytes hold any 32-bit
// value.
void put_varlen(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t tmp[5];
  int n = 0;
  tmp[n++] = v & 0x7F;
  while (v >>= 7) tmp[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
  while (n) b.push_back(tmp[--n]);
}
// A RIFF chunk: id, little-endian size, body, pad byte.
std::vector<uint8_t> chunk(const char* id, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> c;
  put_text(c, id, 4);
  put32le(c, static_cast<uint32_t>(body.size()));
  c.insert(c.end(), body.begin(), body.end());
  // The pad byte keeps the next chunk on an even offset and isn't counted in the size written
  // above.
  if (body.size() & 1) c.push_back(0);
  return c;
}
// Wraps finished chunks in a container whose body starts with a four-byte type. The parts must
// already carry their own headers and padding, as chunk() gives them; passing "RIFF" as id makes
// the outermost container.
std::vector<uint8_t> list(const char* type, const std::vector<std::vector<uint8_t>>& parts, const char* id = "LIST") {
  std::vector<uint8_t> body;
  put_text(body, type, 4);
  for (auto& p : parts) body.insert(body.end(), p.begin(), p.end());
  return chunk(id, body);
}

}  // namespace

const std::string& dir() {
  // The folder is created on the first call and shared by all later ones, so the reference
  // returned stays valid until static destruction.
  static const test_support::TempFolder d("sound");
  if (d.root().empty()) std::abort();
  return d.root();
}

std::string path(const std::string& name) { return dir() + "/" + name; }

// Samples are interleaved and every channel carries the same value. The frame count is rounded, so
// a product such as 4799.9999 still gives 4800 frames.
std::vector<float> tone_samples(const Tone& t) {
  size_t frames = static_cast<size_t>(std::llround(t.seconds * t.rate));
  std::vector<float> s(frames * static_cast<size_t>(t.channels));
  for (size_t i = 0; i < frames; ++i) {
    float v = static_cast<float>(t.amp * std::sin(2.0 * M_PI * t.freq * static_cast<double>(i) / t.rate));
    for (int c = 0; c < t.channels; ++c) s[i * static_cast<size_t>(t.channels) + static_cast<size_t>(c)] = v;
  }
  return s;
}

bool write_tone(const std::string& file, int format, const Tone& t) {
  return test_support::write_samples(file, format, t.rate, t.channels, tone_samples(t));
}

// Gives each channel its own frequency, so swapped or mixed channels can be told apart. The
// channel count is the size of freqs; an empty list fails the format check and returns false.
bool write_channel_tones(const std::string& file, int format, int rate, const std::vector<double>& freqs, double amp,
                         double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(freqs.size());
  info.format = format;
  if (!sf_format_check(&info)) return false;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const size_t ch = freqs.size(), frames = static_cast<size_t>(std::llround(seconds * rate));
  std::vector<float> s(frames * ch);
  for (size_t i = 0; i < frames; ++i) {
    for (size_t c = 0; c < ch; ++c)
      s[i * ch + c] = static_cast<float>(amp * std::sin(2.0 * M_PI * freqs[c] * static_cast<double>(i) / rate));
  }
  bool ok = true;
  for (size_t at = 0; at < frames && ok; at += 4096) {
    sf_count_t n = static_cast<sf_count_t>(std::min<size_t>(4096, frames - at));
    ok = sf_writef_float(f, s.data() + at * ch, n) == n;
  }
  // sf_close comes first in the condition so that the file is closed even after a short write.
  return sf_close(f) == 0 && ok;
}

void write_bytes(const std::string& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> make_mod(int rows) {
  std::vector<uint8_t> b;
  put_text(b, "sine test", 20);
  // Sample 1: two periods of a 32-sample sine, looped whole.
  const int period = 32, length = 64;
  put_text(b, "sine", 22);
  // Lengths and loop points in this header count 16-bit words, so 64 bytes are written as 32.
  put16be(b, length / 2);
  b.push_back(0);   // finetune
  b.push_back(64);  // volume
  put16be(b, 0);
  put16be(b, length / 2);
  // The format has 31 sample slots; the unused ones have length zero and therefore no data at the
  // end of the file.
  for (int i = 1; i < 31; ++i) {
    put_text(b, "", 22);
    put16be(b, 0);
    b.push_back(0);
    b.push_back(0);
    put16be(b, 0);
    put16be(b, 1);
  }
  // Rounds up to whole patterns of 64 rows: 65 rows need two, and the rows past the last one stay
  // empty.
  int patterns = (rows + 63) / 64;
  b.push_back(static_cast<uint8_t>(patterns));  // song length
  b.push_back(127);
  // The order table has a fixed 128 entries; those past the song length are just filler.
  for (int i = 0; i < 128; ++i) b.push_back(static_cast<uint8_t>(i < patterns ? i : 0));
  put_text(b, "M.K.", 4);
  for (int p = 0; p < patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      int r = p * 64 + row;
      for (int ch = 0; ch < 4; ++ch) {
        uint8_t cell[4] = {0, 0, 0, 0};
        if (ch == 0 && r < rows) {
          // A new note every row, each at its own volume, so every row boundary shows.
          const unsigned note = 214;
          // The sample number is split over the high nibbles of bytes 0 and 2, and the 12-bit
          // period over the low nibble of byte 0 and all of byte 1. Here 214 gives 0x00 and 0xD6.
          cell[0] = static_cast<uint8_t>((1 & 0xF0) | (note >> 8));
          cell[1] = static_cast<uint8_t>(note & 0xFF);
          cell[2] = static_cast<uint8_t>(((1 & 0x0F) << 4) | 0xC);
          // Volumes stay within 16 to 63 and neighbouring rows always differ: rows 0, 1 and 2 get
          // 16, 45 and 26.
          cell[3] = static_cast<uint8_t>(16 + (r * 29) % 48);
        }
        // The jump sits on the second channel because the volume command already takes the first
        // channel's effect slot.
        if (ch == 1 && r == rows - 1) {
          cell[2] = 0xB;  // jump to order 0 again: libxmp takes that as the end
          cell[3] = 0;
        }
        b.insert(b.end(), cell, cell + 4);
      }
    }
  }
  for (int i = 0; i < length; ++i) {
    double v = std::sin(2.0 * M_PI * i / period) * 100.0;
    b.push_back(static_cast<uint8_t>(static_cast<int8_t>(std::lround(v))));
  }
  return b;
}

// A format-0 file of one track at 480 ticks a quarter.
static std::vector<uint8_t> format0_file(const std::vector<uint8_t>& track) {
  std::vector<uint8_t> b;
  put_text(b, "MThd", 4);
  put32be(b, 6);
  put16be(b, 0);
  put16be(b, 1);
  put16be(b, 480);
  put_text(b, "MTrk", 4);
  put32be(b, static_cast<uint32_t>(track.size()));
  b.insert(b.end(), track.begin(), track.end());
  return b;
}

std::vector<uint8_t> make_midi(double seconds, int tempo) {
  std::vector<uint8_t> track;
  auto event = [&](uint32_t delta, std::initializer_list<uint8_t> bytes) {
    put_varlen(track, delta);
    track.insert(track.end(), bytes);
  };
  event(0, {0xFF, 0x51, 0x03, static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8),
            static_cast<uint8_t>(tempo)});
  event(0, {0xC0, 0x00});
  // Notes of a tenth of a second's spacing at 120 bpm (96 ticks), velocities changing,
  // so that every note start shows in the output's envelope.
  const double tick = tempo / 1e6 / 480.0;
  // Seconds become ticks at the given tempo: at 500000 us a quarter, 2 seconds are 1920 ticks.
  uint32_t total = static_cast<uint32_t>(std::lround(seconds / tick));
  uint32_t now = 0, last = 0;
  // Only notes whose whole 96-tick slot fits are written. Each one ends 16 ticks before its slot
  // does, so last never passes total and the final delta can't wrap. With 1920 ticks there are 20
  // notes, the last ending at 1904, and the end event follows 16 ticks later.
  for (int n = 0; now + 96 <= total; ++n, now += 96) {
    uint8_t vel = static_cast<uint8_t>(40 + (n * 37) % 80);
    event(now - last, {0x90, 69, vel});
    event(80, {0x80, 69, 0});
    last = now + 80;
  }
  event(total - last, {0xFF, 0x2F, 0x00});
  return format0_file(track);
}

std::vector<uint8_t> make_midi_notes(const std::vector<int>& notes, double seconds_each) {
  std::vector<uint8_t> track;
  auto event = [&](uint32_t delta, std::initializer_list<uint8_t> bytes) {
    put_varlen(track, delta);
    track.insert(track.end(), bytes);
  };
  event(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500000 us a quarter
  event(0, {0xC0, 0x00});
  event(0, {0xB0, 91, 127});  // reverb and chorus, as most tunes have them: both ring on
  event(0, {0xB0, 93, 127});
  // At this tempo a second is 960 ticks. A note sounds for nine tenths of its slot: 0.5 seconds
  // gives 480 ticks, 432 held and 48 silent. The closing event adds the last gap, so the track
  // lasts notes.size() full slots.
  const uint32_t each = static_cast<uint32_t>(std::lround(seconds_each * 960)), held = each * 9 / 10;
  for (size_t i = 0; i < notes.size(); ++i) {
    event(i == 0 ? 0 : each - held, {0x90, static_cast<uint8_t>(notes[i]), 100});
    event(held, {0x80, static_cast<uint8_t>(notes[i]), 0});
  }
  event(each - held, {0xFF, 0x2F, 0x00});
  return format0_file(track);
}

std::vector<uint8_t> make_soundfont(double sample_freq) {
  const uint32_t rate = 44100;
  const int periods = 20;
  const double per = rate / sample_freq;
  // Twenty periods are rounded together, so the loop seam is off by at most half a sample over the
  // whole loop rather than per period. At 440 Hz that is 2004.5 samples, rounded to 2005. The
  // sample is three such stretches, with the middle one looped.
  const uint32_t loop_len = static_cast<uint32_t>(std::lround(per * periods));
  const uint32_t loop_start = loop_len, length = 3 * loop_len;
  std::vector<uint8_t> smpl;
  for (uint32_t i = 0; i < length; ++i) {
    double v = std::sin(2.0 * M_PI * sample_freq * i / rate) * 16000.0;
    put16le(smpl, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v))));
  }
  // SoundFont samples are followed by 46 zero points, which leave room for interpolation past the
  // end; length doesn't count them.
  for (int i = 0; i < 46; ++i) put16le(smpl, 0);

  std::vector<uint8_t> ifil, isng, inam;
  put16le(ifil, 2);
  put16le(ifil, 1);
  put_text(isng, "EMU8000", 8);
  put_text(inam, "sine", 6);

  std::vector<uint8_t> phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
  put_text(phdr, "sine", 20);
  put16le(phdr, 0);  // preset
  put16le(phdr, 0);  // bank
  put16le(phdr, 0);  // bag index
  put32le(phdr, 0);
  put32le(phdr, 0);
  put32le(phdr, 0);
  // Each table closes with a terminal record, whose index marks where the previous entry's range
  // ends. Here bag index 1 means the preset owns bag 0 only; likewise the 2 in ibag gives the
  // instrument zone generators 0 and 1.
  put_text(phdr, "EOP", 20);
  put16le(phdr, 0);
  put16le(phdr, 0);
  put16le(phdr, 1);
  put32le(phdr, 0);
  put32le(phdr, 0);
  put32le(phdr, 0);
  put16le(pbag, 0);
  put16le(pbag, 0);
  put16le(pbag, 1);
  put16le(pbag, 0);
  put16le(pgen, 41);  // instrument
  put16le(pgen, 0);
  put16le(pgen, 0);
  put16le(pgen, 0);
  put_text(inst, "sine", 20);
  put16le(inst, 0);
  put_text(inst, "EOI", 20);
  put16le(inst, 1);
  put16le(ibag, 0);
  put16le(ibag, 0);
  put16le(ibag, 2);
  put16le(ibag, 0);
  put16le(igen, 54);  // sample modes: loop
  put16le(igen, 1);
  put16le(igen, 53);  // sample id, last in the zone
  put16le(igen, 0);
  put16le(igen, 0);
  put16le(igen, 0);
  put_text(shdr, "sine", 20);
  put32le(shdr, 0);
  put32le(shdr, length);
  put32le(shdr, loop_start);
  put32le(shdr, loop_start + loop_len);
  put32le(shdr, rate);
  // Key 69 plays the sample unshifted, so that key sounds at sample_freq.
  shdr.push_back(69);  // original pitch
  shdr.push_back(0);
  put16le(shdr, 0);
  put16le(shdr, 1);  // mono
  put_text(shdr, "EOS", 20);
  for (int i = 0; i < 26; ++i) shdr.push_back(0);

  return list("sfbk",
              {list("INFO", {chunk("ifil", ifil), chunk("isng", isng), chunk("INAM", inam)}),
               list("sdta", {chunk("smpl", smpl)}),
               list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod), chunk("pgen", pgen),
                             chunk("inst", inst), chunk("ibag", ibag), chunk("imod", imod), chunk("igen", igen),
                             chunk("shdr", shdr)})},
              "RIFF");
}

// Bytes 22 to 25 hold the checksum itself and count as zero, so a page can be summed without
// clearing them first. Bits go in high end first, with a zero start and no final inversion, unlike
// zlib's crc32.
uint32_t ogg_crc(const uint8_t* page, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(i >= 22 && i < 26 ? 0 : page[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Gives every page the same serial number. The buffer must hold whole pages back to back, since
// each page's length comes from its own header: two segments of 255 and 45 bytes make 27 + 2 + 300
// = 329.
void set_ogg_serial(std::vector<uint8_t>& b, uint32_t serial) {
  for (size_t at = 0; at + 27 <= b.size();) {
    if (std::memcmp(&b[at], "OggS", 4) != 0) std::abort();
    size_t segments = b[at + 26], body = 0;
    for (size_t i = 0; i < segments; ++i) body += b[at + 27 + i];
    size_t len = 27 + segments + body;
    for (int i = 0; i < 4; ++i) b[at + 14 + size_t(i)] = uint8_t(serial >> (8 * i));
    // The checksum covers the serial, so it has to be computed after the serial is stored.
    uint32_t crc = ogg_crc(&b[at], len);
    for (int i = 0; i < 4; ++i) b[at + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
    at += len;
  }
}

// Accepts only MPEG-1 Layer III headers, with or without a CRC, and returns 0 for anything else,
// including free-format and reserved rates. At 128 kbps and 44100 Hz the length is 417 bytes, or
// 418 with the padding bit set.
size_t mpeg_frame_length(const std::vector<uint8_t>& b) {
  if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xFE) != 0xFA) return 0;
  static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int rates[] = {44100, 48000, 32000, 0};
  int br = kbps[b[2] >> 4], sr = rates[(b[2] >> 2) & 3];
  if (!br || !sr) return 0;
  return static_cast<size_t>(144000 * br / sr + ((b[2] >> 1) & 1));
}

double rms(const std::vector<float>& s, int channel, size_t from, size_t to) {
  to = std::min(to, s.size() / 2);
  if (to <= from) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[2 * i + channel]) * s[2 * i + channel];
  return std::sqrt(sum / double(to - from));
}

double peak(const std::vector<float>& s, size_t from, size_t to) {
  to = std::min(to, s.size() / 2);
  double p = 0;
  for (size_t i = from * 2; i < to * 2; ++i) p = std::max(p, double(std::fabs(s[i])));
  return p;
}

// Correlates the channel with a cosine and a sine at freq, so the result doesn't depend on the
// tone's phase. Over whole periods a sine of amplitude 0.5 gives 0.5; a window that cuts a period
// short lets other components leak in.
double tone_amplitude(const std::vector<float>& s, int channel, double freq, int rate, size_t from, size_t to) {
  to = std::min(to, s.size() / 2);
  if (to <= from) return 0;
  double c = 0, q = 0;
  for (size_t i = from; i < to; ++i) {
    double ph = 2.0 * M_PI * freq * static_cast<double>(i) / rate;
    c += s[2 * i + channel] * std::cos(ph);
    q += s[2 * i + channel] * std::sin(ph);
  }
  return 2.0 * std::sqrt(c * c + q * q) / static_cast<double>(to - from);
}

// Counts upward zero crossings and divides the periods between the first and the last by their
// distance. Eleven crossings from frame 100 to 580 at 48000 Hz give 10 * 48000 / 480 = 1000 Hz.
// Fewer than two crossings, as in silence, give 0. Crossings are placed to a whole frame, so a
// longer window is more exact.
double frequency(const std::vector<float>& s, int channel, int rate, size_t from, size_t to) {
  to = std::min(to, s.size() / 2);
  size_t first = 0, last = 0, count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[2 * (i - 1) + channel] < 0 && s[2 * i + channel] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0;
  return double(count - 1) * rate / double(last - first);
}

}  // namespace fixtures
