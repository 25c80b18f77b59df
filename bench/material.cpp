/*
 * Synthesises the benchmark inputs in memory and writes them out. The samples, the module and the
 * MIDI file come from fixed tables and arithmetic, with no clock or outside random source, so
 * equal arguments give equal results. Both byte builders append strictly in file order, so moving
 * a push changes the format. Their results go to disk through write_bytes, the samples through
 * write_pcm.
 */
#include "bench/material.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "tests/support/audio_files.h"

namespace material {

std::vector<float> music(int rate, double seconds) {
  size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<float> s(frames * 2);
  const double roots[] = {220.0, 246.94, 196.0, 174.61, 261.63, 293.66, 164.81, 207.65};
  uint32_t noise = 1;
  for (size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    // Each chord lasts half a second and the eight repeat every 4 s: t = 4.6 gives 9 % 8 = 1, the
    // 246.94 Hz root.
    int chord = static_cast<int>(t / 0.5) % 8;
    double env = std::exp(-3.0 * std::fmod(t, 0.5));
    double r = roots[chord];
    double v = 0;
    for (double ratio : {1.0, 1.25, 1.5}) {
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * r * ratio * h * t) / (h * 3.0);
    }
    double bass = std::sin(2 * M_PI * r / 2 * t) * 0.3;
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits scaled to within 0.01 of zero. With the chord at most 0.52 and the bass 0.3,
    // the left channel stays below 1 and cannot clip.
    double n = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
    s[2 * i] = static_cast<float>(0.25 * env * v + bass + n);
    s[2 * i + 1] = static_cast<float>(0.25 * env * v * 0.8 + bass * 1.1 - n);
  }
  return s;
}

bool write_pcm(const std::string& path, int format, const std::vector<float>& s, int rate) {
  return test_support::write_samples(path, format, rate, 2, s);
}

namespace {

void put16be(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Seven bits a byte, high group first, the top bit set on all but the last: 240 becomes 0x81 0x70,
// and 0 is still one byte.
void varlen(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t tmp[5];
  int n = 0;
  tmp[n++] = v & 0x7F;
  while (v >>= 7) tmp[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
  while (n) b.push_back(tmp[--n]);
}

}  // namespace

std::vector<uint8_t> module_minute() {
  const int rows = 500, patterns = (rows + 63) / 64, len = 64;
  std::vector<uint8_t> b(20, 0);
  for (int smp = 0; smp < 31; ++smp) {
    std::vector<uint8_t> h(22, 0);
    b.insert(b.end(), h.begin(), h.end());
    bool used = smp < 2;
    // Lengths count 16-bit words, so 64 bytes are stored as 32.
    put16be(b, used ? len / 2 : 0);
    b.push_back(0);
    b.push_back(used ? 64 : 0);
    put16be(b, 0);
    put16be(b, used ? len / 2 : 1);
  }
  b.push_back(static_cast<uint8_t>(patterns));
  b.push_back(127);
  for (int i = 0; i < 128; ++i) b.push_back(static_cast<uint8_t>(i < patterns ? i : 0));
  for (char c : std::string("M.K.")) b.push_back(static_cast<uint8_t>(c));
  const unsigned periods[] = {428, 381, 339, 320, 285, 254, 226, 214, 190, 170};
  for (int p = 0; p < patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      int r = p * 64 + row;
      for (int ch = 0; ch < 4; ++ch) {
        uint8_t cell[4] = {0, 0, 0, 0};
        // Even rows sound channels 0 and 2, odd rows 1 and 3.
        if (r < rows && (r + ch) % 2 == 0) {
          unsigned period = periods[(r * (ch + 1) + ch * 3) % 10] << (ch == 3 ? 1 : 0);
          unsigned smp = 1 + ch % 2;
          // The 12-bit period is split over two bytes: sample 1 at period 428 (0x1AC) gives 01 AC
          // 10 00.
          cell[0] = static_cast<uint8_t>((smp & 0xF0) | (period >> 8));
          cell[1] = static_cast<uint8_t>(period & 0xFF);
          cell[2] = static_cast<uint8_t>((smp & 0x0F) << 4);
        }
        // Effect B with parameter 0 jumps back to the first position, skipping the last 12 of the
        // eight patterns' 512 rows.
        if (ch == 1 && r == rows - 1) cell[2] = 0xB;
        b.insert(b.end(), cell, cell + 4);
      }
    }
  }
  // Sample data follows the patterns in header order, as signed bytes.
  for (int i = 0; i < len; ++i) b.push_back(static_cast<uint8_t>(static_cast<int8_t>(i % 32 < 16 ? 60 : -60)));
  for (int i = 0; i < len; ++i)
    b.push_back(static_cast<uint8_t>(static_cast<int8_t>(std::lround(100 * std::sin(2 * M_PI * i / 32)))));
  return b;
}

std::vector<uint8_t> midi_minute() {
  std::vector<uint8_t> t;
  auto ev = [&](uint32_t delta, std::initializer_list<uint8_t> bytes) {
    varlen(t, delta);
    t.insert(t.end(), bytes);
  };
  ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 120 bpm
  ev(0, {0xC0, 0});                              // piano
  ev(0, {0xC1, 48});                             // strings
  ev(0, {0xC2, 33});                             // bass
  const uint8_t roots[] = {57, 59, 55, 53, 60, 62, 52, 56};
  for (int beat = 0; beat < 120; ++beat) {  // 120 beats of 0.5 s
    uint8_t r = roots[(beat / 2) % 8];
    ev(0, {0x90, r, 90});
    ev(0, {0x90, static_cast<uint8_t>(r + 4), 80});
    ev(0, {0x90, static_cast<uint8_t>(r + 7), 80});
    ev(0, {0x91, static_cast<uint8_t>(r + 12), 60});
    ev(0, {0x92, static_cast<uint8_t>(r - 24), 100});
    ev(0, {0x99, static_cast<uint8_t>(beat % 2 ? 38 : 36), 100});
    ev(0, {0x99, 42, 70});
    // The deltas of a beat must sum to the header's 480 ticks (0x01E0): 240 + 200 + 40, or the
    // length drifts from a minute.
    ev(240, {0x99, 42, 60});
    ev(200, {0x80, r, 0});
    ev(0, {0x80, static_cast<uint8_t>(r + 4), 0});
    ev(0, {0x80, static_cast<uint8_t>(r + 7), 0});
    ev(0, {0x81, static_cast<uint8_t>(r + 12), 0});
    ev(0, {0x82, static_cast<uint8_t>(r - 24), 0});
    ev(40, {0x89, 36, 0});
  }
  ev(0, {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  uint32_t n = static_cast<uint32_t>(t.size());
  // The track length is big-endian and known only once all events are in.
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(n >> s));
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also reports a
  // failed flush.
  return std::fclose(f) == 0 && ok;
}

}  // namespace material
