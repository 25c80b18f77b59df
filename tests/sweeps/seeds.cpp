/*
 * Damages a copy of a valid file in one of eight ways, picked by the seed modulo 8, and logs each
 * step for the failure message. One generator seeded from that number makes the random choices,
 * through plain remainders because the standard library's distributions may differ between
 * implementations. The steps edit one buffer in turn, so adding, dropping or reordering a draw
 * changes what existing seeds produce.
 */
#include "tests/sweeps/seeds.h"

#include <algorithm>
#include <random>

namespace sweeps {
namespace {

// Edits the caller's vector through a reference, so that vector must outlive it.
struct Damager {
  std::mt19937 gen;
  std::vector<uint8_t>& b;
  size_t header;
  std::string how;

  uint32_t below(uint32_t n) { return n == 0 ? 0 : gen() % n; }
  // A position in the file: in its header half of the time.
  size_t where() {
    if (b.empty()) return 0;
    // Clamped because earlier steps may have left the file shorter than its header; the result
    // stays below b.size().
    size_t span = gen() % 2 ? std::min(header, b.size()) : b.size();
    return below(uint32_t(span));
  }
  void note(const std::string& s) { how += (how.empty() ? "" : ", ") + s; }

  void flip_bits() {
    int n = 1 + int(below(8));
    for (int i = 0; i < n && !b.empty(); ++i) {
      size_t at = where();
      b[at] ^= uint8_t(1u << below(8));
    }
    note(std::to_string(n) + " bit flips");
  }

  void byte_run() {
    if (b.empty()) return;
    size_t at = where();
    size_t len = std::min<size_t>(1 + below(64), b.size() - at);
    int style = int(below(6));
    static const uint8_t fills[] = {0x00, 0xFF, 0x80, 0x7F};
    // Styles 0 to 3 repeat a table byte, 4 draws a fresh byte each time, and 5 spreads the run's
    // first byte over the rest.
    for (size_t i = 0; i < len; ++i)
      b[at + i] = style < 4 ? fills[style] : style == 4 ? uint8_t(gen()) : uint8_t(b[at]);
    note("run of " + std::to_string(len) + " at " + std::to_string(at));
  }

  void truncate(uint32_t seed) {
    // Cut points through the header in turn, and as many spread over the whole file.
    uint32_t n = seed / 8;
    // With a header longer than 6, seeds 2, 18 and 34 give n = 0, 2 and 4 and cut at 0, 3 and 6.
    // Seeds 10 and 26 give an odd n and a random cut, which may equal the full size and remove
    // nothing.
    size_t at = n % 2 == 0 && header > 0 ? size_t(n / 2) * 3 % header : size_t(below(uint32_t(b.size() + 1)));
    at = std::min(at, b.size());
    b.resize(at);
    note("cut at " + std::to_string(at));
  }

  void field() {
    if (b.size() < 4) return;
    // Leaves room for the wider write: in a 10-byte file `at` is at most 6, and four bytes fill 6
    // to 9.
    size_t at = below(uint32_t(std::min(header, b.size() - 4) + 1));
    if (gen() % 2) at &= ~size_t(1);
    const uint32_t values[] = {0,          1,          2,          3,          0xFF,       0x100,
                               0x7FFF,     0x8000,     0xFFFF,     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                               uint32_t(b.size()),     uint32_t(b.size() * 2), uint32_t(b.size() - 1), uint32_t(gen())};
    uint32_t v = values[below(sizeof values / sizeof values[0])];
    int width = gen() % 2 ? 4 : 2;
    bool big = gen() % 2;
    for (int i = 0; i < width; ++i) {
      // 0x100 in four bytes becomes 00 00 01 00 big-endian and 00 01 00 00 little-endian.
      int shift = 8 * (big ? width - 1 - i : i);
      b[at + size_t(i)] = uint8_t(v >> shift);
    }
    note("field of " + std::to_string(width) + (big ? " BE" : " LE") + " at " + std::to_string(at) + " = " +
         std::to_string(v));
  }

  void shift() {
    size_t at = where();
    size_t len = 1 + below(300);
    if (gen() % 2) {
      std::vector<uint8_t> extra(len);
      for (auto& x : extra) x = uint8_t(gen());
      b.insert(b.begin() + long(at), extra.begin(), extra.end());
      note(std::to_string(len) + " bytes put in at " + std::to_string(at));
    } else {
      len = std::min(len, b.size() - at);
      b.erase(b.begin() + long(at), b.begin() + long(at + len));
      note(std::to_string(len) + " bytes taken out at " + std::to_string(at));
    }
  }

  void copy_block() {
    // A block of the file over another part of it: plausible-looking structure in the
    // wrong place.
    if (b.size() < 16) return;
    size_t len = 1 + below(uint32_t(std::min<size_t>(512, b.size() / 2)));
    size_t from = below(uint32_t(b.size() - len + 1));
    size_t to = below(uint32_t(b.size() - len + 1));
    std::copy(b.begin() + long(from), b.begin() + long(from + len), b.begin() + long(to));
    note(std::to_string(len) + " bytes from " + std::to_string(from) + " copied to " + std::to_string(to));
  }
};

}  // namespace

Variant damage(const std::vector<uint8_t>& valid, size_t header, const std::vector<std::string>& extensions,
               uint32_t seed) {
  Variant v;
  v.bytes = valid;
  // The multiplier is odd and the arithmetic wraps at 32 bits, so different seeds never start the
  // generator alike.
  Damager d{std::mt19937(seed * 2654435761u + 12345u), v.bytes, header, ""};
  switch (seed % 8) {
    case 0: d.flip_bits(); break;
    case 1: d.byte_run(); break;
    case 2: d.truncate(seed); break;
    case 3: d.field(); break;
    case 4: d.shift(); break;
    case 5: d.copy_block(); break;
    case 6:
      d.field();
      d.field();
      d.flip_bits();
      break;
    default:
      // Several kinds of damage at once, and often cut short as well.
      for (uint32_t n = 2 + d.below(3); n > 0; --n) {
        switch (d.below(5)) {
          case 0: d.flip_bits(); break;
          case 1: d.byte_run(); break;
          case 2: d.field(); break;
          case 3: d.shift(); break;
          default: d.copy_block(); break;
        }
      }
      // This argument gives an odd n, hence the random cut.
      if (d.gen() % 2) d.truncate(0xFFFFFFFFu);
      break;
  }
  v.extension = extensions.empty() ? "" : extensions[0];
  // Drawn after the damage, so the list of extensions has no influence on the bytes.
  if (extensions.size() > 1 && d.gen() % 5 == 0) {
    v.extension = extensions[1 + d.below(uint32_t(extensions.size() - 1))];
    d.note("named ." + v.extension);
  }
  v.how = "seed " + std::to_string(seed) + ": " + d.how;
  return v;
}

}  // namespace sweeps
