// The cost of composing the two status lines, the part of every pass that builds the
// frame: COMPOSESTATUS into one reused buffer, as the status step calls it, over typical
// displays, without the terminal write.
//
//   bench_status [passes per case] [name of one case]
//
// Prints nanoseconds per pass and a checksum of the bytes composed (so a change of the
// composition that alters one byte shows). For repeatable figures run it under
// `valgrind --tool=callgrind` and compare the instruction counts.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "player/state.h"
#include "player/status.h"

// The status step asks the sound layer for the length and position of the loaded
// track; here a track of 200 seconds whose position moves with every call.
static double position = 0;
double sound_length(int32_t) { return 200; }
double sound_elapsed(int32_t) {
  position += 1.0 / 30;
  if (position > 200) position = 0;
  return position;
}

namespace {

struct Case {
  const char* name;
  std::string title;
  int16_t nyan;
  int32_t width;
  bool track;
};

uint64_t fnv(uint64_t h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const long passes = argc > 1 ? std::atol(argv[1]) : 200000;
  const std::string only = argc > 2 ? argv[2] : "";
  std::string ideographs;
  for (int i = 0; i < 40; ++i) ideographs += "\xe6\x97\xa5";  // 40 x U+65E5
  const Case cases[] = {
      {"fits", "Artist - Song", 0, 80, true},
      {"scrolls", "Some Artist - A Title Much Too Long For The Room Left On The Line Of Eighty", 0,
       80, true},
      {"scrolls-wide", "Artist - " + ideographs, 0, 80, true},
      {"rainbow", "Artist - Song", -1, 80, true},
      {"standing-by", "standing by", 0, 80, false},
      // A tag of a megabyte: the pass compares the title with its ring, nothing more.
      {"scrolls-1MB", " - " + std::string(1 << 20, 'A'), 0, 80, true},
  };
  uint64_t sum = 14695981039346656037ull;
  for (const Case& c : cases) {
    if (!only.empty() && only != c.name) continue;
    vorl::Player p;
    p.TIMEVIS = 1;
    p.NYAN = c.nyan;
    p.STATE = c.track ? "playing " : "waiting ";
    p.SONGNAME = c.title;
    p.MUSICHANDLE = c.track ? 1 : 0;
    position = 0;
    std::string frame;  // one buffer for every pass, as the status step keeps it
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < passes; ++i) {
      vorl::COMPOSESTATUS(p, c.width, frame);
      sum = fnv(sum, frame);
    }
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-12s %8.0f ns/pass\n", c.name, ns / double(passes));
  }
  std::printf("checksum %016llx\n", static_cast<unsigned long long>(sum));
  return 0;
}
