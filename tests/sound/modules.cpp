#include "tests/sound/modules.h"

#include <cmath>
#include <cstring>

namespace fixtures {
namespace {

constexpr int kSampleLength = 64;  // two periods of a sine, looped whole
constexpr int kRows = 16;

void put8(std::vector<uint8_t>& b, unsigned v) { b.push_back(uint8_t(v)); }
void put16(std::vector<uint8_t>& b, unsigned v) {
  put8(b, v & 0xFF);
  put8(b, v >> 8);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put_text(std::vector<uint8_t>& b, const char* s, size_t width) {
  size_t n = std::strlen(s);
  for (size_t i = 0; i < width; ++i) b.push_back(i < n ? uint8_t(s[i]) : 0);
}
void set16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = uint8_t(v & 0xFF);
  b[at + 1] = uint8_t(v >> 8);
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  set16(b, at, v & 0xFFFF);
  set16(b, at + 2, v >> 16);
}
void pad_to(std::vector<uint8_t>& b, size_t multiple) {
  while (b.size() % multiple) b.push_back(0);
}

int8_t sine(int i) { return int8_t(std::lround(std::sin(2.0 * M_PI * i / 32) * 100.0)); }

// IT's compression of 8-bit samples, at its starting width of nine bits a point: each
// point's difference from the one before, in the low eight bits, packed from the
// lowest bit of each byte up; the block is led by its length in bytes.
std::vector<uint8_t> it_compressed(const std::vector<int8_t>& points) {
  std::vector<uint8_t> bits((points.size() * 9 + 7) / 8, 0);
  size_t at = 0;
  int8_t previous = 0;
  for (int8_t p : points) {
    unsigned code = uint8_t(int8_t(p - previous));
    previous = p;
    for (int k = 0; k < 9; ++k, ++at) bits[at / 8] |= uint8_t(((code >> k) & 1) << (at % 8));
  }
  std::vector<uint8_t> block;
  put16(block, unsigned(bits.size()));
  block.insert(block.end(), bits.begin(), bits.end());
  return block;
}

}  // namespace

std::vector<uint8_t> make_xm(int sample_pan) {
  std::vector<uint8_t> b;
  put_text(b, "Extended Module: ", 17);
  put_text(b, "sine test", 20);
  put8(b, 0x1A);
  put_text(b, "vorl tests", 20);
  put16(b, 0x0104);
  put32(b, 276);  // header size, counted from this field
  put16(b, 1);    // orders
  put16(b, 0);    // restart
  put16(b, 2);    // channels
  put16(b, 1);    // patterns
  put16(b, 1);    // instruments
  put16(b, 1);    // linear frequencies
  put16(b, 6);    // speed
  put16(b, 125);  // tempo
  for (int i = 0; i < 256; ++i) put8(b, 0);

  // Pattern 0, packed: a note on row 0, a pattern break on the last row.
  std::vector<uint8_t> cells;
  for (int row = 0; row < kRows; ++row) {
    if (row == 0) {
      put8(cells, 0x80 | 0x01 | 0x02);
      put8(cells, 49);  // C-4
      put8(cells, 1);
    } else {
      put8(cells, 0x80);
    }
    if (row == kRows - 1) {
      put8(cells, 0x80 | 0x08 | 0x10);
      put8(cells, 0x0D);
      put8(cells, 0);
    } else {
      put8(cells, 0x80);
    }
  }
  put32(b, 9);
  put8(b, 0);
  put16(b, kRows);
  put16(b, unsigned(cells.size()));
  b.insert(b.end(), cells.begin(), cells.end());

  size_t inst = b.size();
  put32(b, 263);
  put_text(b, "sine", 22);
  put8(b, 0);
  put16(b, 1);   // samples
  put32(b, 40);  // sample header size
  while (b.size() < inst + 263) put8(b, 0);  // key map, envelopes, vibrato, fade-out: none

  put32(b, kSampleLength);
  put32(b, 0);
  put32(b, kSampleLength);
  put8(b, 64);  // volume
  put8(b, 0);   // finetune
  put8(b, 1);   // forward loop, 8-bit
  put8(b, unsigned(sample_pan));
  put8(b, 0);  // relative note
  put8(b, 0);
  put_text(b, "sine", 22);
  int8_t previous = 0;
  for (int i = 0; i < kSampleLength; ++i) {
    int8_t s = sine(i);
    put8(b, uint8_t(int8_t(s - previous)));  // stored as differences
    previous = s;
  }
  return b;
}

std::vector<uint8_t> make_s3m() {
  std::vector<uint8_t> b;
  put_text(b, "sine test", 28);
  put8(b, 0x1A);
  put8(b, 16);
  put16(b, 0);
  put16(b, 2);       // orders
  put16(b, 1);       // instruments
  put16(b, 1);       // patterns
  put16(b, 0);       // flags
  put16(b, 0x1320);  // tracker version
  put16(b, 2);       // unsigned samples
  put_text(b, "SCRM", 4);
  put8(b, 64);   // global volume
  put8(b, 6);    // speed
  put8(b, 125);  // tempo
  put8(b, 0xB0);
  put8(b, 0);
  put8(b, 0);  // no panning table
  for (int i = 0; i < 8; ++i) put8(b, 0);
  put16(b, 0);
  for (int ch = 0; ch < 32; ++ch) put8(b, ch < 2 ? unsigned(ch * 8) : 255);
  put8(b, 0);
  put8(b, 255);
  size_t inst_ptr = b.size();
  put16(b, 0);
  size_t pat_ptr = b.size();
  put16(b, 0);
  pad_to(b, 16);

  size_t inst = b.size();
  set16(b, inst_ptr, unsigned(inst / 16));
  put8(b, 1);
  put_text(b, "sine.raw", 12);
  size_t data_ptr = b.size();
  put8(b, 0);
  put16(b, 0);
  put32(b, kSampleLength);
  put32(b, 0);
  put32(b, kSampleLength);
  put8(b, 64);
  put8(b, 0);
  put8(b, 0);
  put8(b, 1);  // looped
  put32(b, 8363);
  for (int i = 0; i < 12; ++i) put8(b, 0);
  put_text(b, "sine", 28);
  put_text(b, "SCRS", 4);
  pad_to(b, 16);

  size_t pat = b.size();
  set16(b, pat_ptr, unsigned(pat / 16));
  std::vector<uint8_t> rows;
  for (int row = 0; row < 64; ++row) {
    if (row == 0) {
      put8(rows, 0x20 | 0);
      put8(rows, 0x40);  // C-4
      put8(rows, 1);
    }
    if (row == kRows - 1) {
      put8(rows, 0x80 | 1);
      put8(rows, 3);  // C: pattern break
      put8(rows, 0);
    }
    put8(rows, 0);
  }
  put16(b, unsigned(rows.size() + 2));
  b.insert(b.end(), rows.begin(), rows.end());
  pad_to(b, 16);

  size_t data = b.size();
  b[data_ptr] = uint8_t((data / 16) >> 16);
  set16(b, data_ptr + 1, unsigned((data / 16) & 0xFFFF));
  for (int i = 0; i < kSampleLength; ++i) put8(b, uint8_t(sine(i) + 128));
  return b;
}

std::vector<uint8_t> make_it(const ItModule& it) {
  std::vector<uint8_t> b;
  put_text(b, "IMPM", 4);
  put_text(b, "sine test", 26);
  put16(b, 0x1004);
  put16(b, 2);       // orders
  put16(b, 0);       // instruments: sample mode
  put16(b, 1);       // samples
  put16(b, 1);       // patterns
  put16(b, 0x0214);  // made with
  put16(b, 0x0214);  // compatible with
  put16(b, 1);       // stereo
  put16(b, 0);
  put8(b, 128);  // global volume
  put8(b, 48);   // mix volume
  put8(b, 6);    // speed
  put8(b, 125);  // tempo
  put8(b, 128);
  put8(b, 0);
  put16(b, 0);  // no message
  put32(b, 0);
  put32(b, 0);
  for (int ch = 0; ch < 64; ++ch) put8(b, ch == 0 ? unsigned(it.channel_pan) : 32);
  for (int ch = 0; ch < 64; ++ch) put8(b, 64);
  put8(b, 0);
  put8(b, 255);
  size_t smp_ptr = b.size();
  put32(b, 0);
  size_t pat_ptr = b.size();
  put32(b, 0);

  size_t smp = b.size();
  set32(b, smp_ptr, uint32_t(smp));
  put_text(b, "IMPS", 4);
  put_text(b, "sine.raw", 12);
  put8(b, 0);
  put8(b, 64);         // global volume
  put8(b, 0x01 | 0x10 | (it.compressed ? 0x08 : 0));  // sample present, looped, 8-bit
  put8(b, 64);
  put_text(b, "sine", 26);
  put8(b, 1);  // signed
  put8(b, 32);
  put32(b, kSampleLength);
  put32(b, 0);
  put32(b, kSampleLength);
  put32(b, 8363);
  put32(b, 0);
  put32(b, 0);
  size_t data_ptr = b.size();
  put32(b, 0);
  put32(b, 0);  // no vibrato

  size_t pat = b.size();
  set32(b, pat_ptr, uint32_t(pat));
  std::vector<uint8_t> rows;
  for (int row = 0; row < kRows; ++row) {
    if (row == 0) {
      put8(rows, 0x80 | 1);
      put8(rows, 0x01 | 0x02);
      put8(rows, 60);  // C-5
      put8(rows, 1);
    }
    put8(rows, 0);
  }
  put16(b, unsigned(rows.size()));
  put16(b, kRows);
  put32(b, 0);
  b.insert(b.end(), rows.begin(), rows.end());

  set32(b, data_ptr, uint32_t(b.size()));
  std::vector<int8_t> points;
  for (int i = 0; i < kSampleLength; ++i) points.push_back(sine(i));
  if (it.compressed) {
    std::vector<uint8_t> block = it_compressed(points);
    b.insert(b.end(), block.begin(), block.end());
  } else {
    for (int8_t p : points) put8(b, uint8_t(p));
  }
  return b;
}

}  // namespace fixtures
