// Expansion and shuffling at library scale.
//
// Lays out a tree of audio files (100 artists x 100 albums x 10 tracks: 100,000 files in
// 10,000 album folders) and a flat folder of 100,000 files, then times ADDPATH on each
// side by side with `find DIR -type f | sort` on the same tree, alternating the two so
// that both see the same cache state. Then times both shuffles on 1,000,000 entries.
//
// Usage: bench_playlist [--rounds N] [--keep] [--dir PARENT]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playlist/playlist.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. An even count gives the upper of
// the two middle values: of 4 values, index 2. The list must hold at least one value, which the
// callers ensure by running one round or more.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Opening for output creates an empty file, or empties an existing one; the stream closes on
// return.
void touch(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
}

// Names with mixed letter case, blanks and digits, as a real library has them.
void make_tree(const std::string& root) {
  for (int a = 0; a < 100; ++a) {
    const std::string artist = std::string((a % 3 == 0) ? "the Artist " : "Artist ") + std::to_string(a);
    for (int b = 0; b < 100; ++b) {
      // 37 shares no factor with 100, so the 100 albums get distinct numbers, created out of
      // sorted order: b = 1 gives "Album 37 (1961)", b = 3 gives "Album 11 (1963)".
      const std::string dir = root + "/" + artist + "/Album " + std::to_string((b * 37) % 100) + " (" +
                              std::to_string(1960 + b % 60) + ")";
      std::filesystem::create_directories(dir);
      for (int t = 0; t < 10; ++t) {
        char track[64];
        // For t = 0 this gives "/01 - Track t0.flac", for t = 1 "/02 - Track T7.mp3".
        std::snprintf(track, sizeof track, "/%02d - Track %s%d.%s", t + 1, (t % 2) ? "T" : "t", (t * 7) % 10,
                      (t % 4 == 0) ? "flac" : "mp3");
        touch(dir + track);
      }
    }
  }
}

void make_flat(const std::string& root) {
  std::filesystem::create_directories(root);
  for (int i = 0; i < 100000; ++i) {
    char name[64];
    // 7919 shares no factor with 100000, so the numbers are a permutation and no name repeats: i =
    // 1 gives "Song 007919", i = 2 "song 015838". The largest product, about 792 million, still
    // fits a 32-bit int.
    std::snprintf(name, sizeof name, "/%s %06d.ogg", (i % 2) ? "Song" : "song", (i * 7919) % 100000);
    touch(root + name);
  }
}

// Medians in seconds, and the entry count of the last round.
struct Figures {
  double addpath;
  double find_sort;
  int32_t entries;
};

Figures compare(const std::string& dir, int rounds) {
  const std::string command = "find '" + dir + "' -type f | sort > /dev/null";
  // One untimed pass each, so that both start from a warm cache.
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "find | sort failed\n");
  std::vector<double> ours, theirs;
  int32_t count = 0;
  // Round 0 runs both sides but its times are dropped below, so 5 rounds mean six passes and five
  // kept figures.
  for (int r = 0; r < rounds + 1; ++r) {
    // A new list and a zero count each round, set up before the clock starts, so no round builds
    // on the one before.
    vorl::Playlist file(16);
    int32_t n = 0;
    auto start = Clock::now();
    vorl::RESETVISITED();
    vorl::ADDPATH(file, n, dir);
    double t = seconds_since(start);
    count = n;

    start = Clock::now();
    // This time includes starting the shell and both tools.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "find | sort failed\n");
    double f = seconds_since(start);
    if (r > 0) {
      ours.push_back(t);
      theirs.push_back(f);
    }
  }
  return {median(ours), median(theirs), count};
}

// The list is filled once, outside the timing; each round then shuffles what the previous one
// left. It has 16 slots more than the million entries being shuffled.
template <typename F>
double time_shuffle(int rounds, F&& shuffle) {
  vorl::Playlist file;
  file.reserve(1000016);
  for (int i = 0; i < 1000000; ++i) file.push_back("/home/user/Music/Some Artist/Some Album/" + std::to_string(i) + ".mp3");
  file.resize(1000016);
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    shuffle(file);
    times.push_back(seconds_since(start));
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool keep = false;
  std::string parent;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      // Text that is not a number reads as 0 and is raised to 1, which keeps the medians' lists
      // from being empty.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--dir" && i + 1 < argc) {
      parent = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--keep] [--dir PARENT]\n", argv[0]);
      return 2;
    }
  }
  if (parent.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    parent = (tmp && *tmp) ? tmp : "/tmp";
  }
  std::string root = parent + "/vorl-bench-XXXXXX";
  // Replaces the X's in place, so from here on root names a new, empty folder that the final
  // removal can delete whole.
  if (mkdtemp(root.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }

  auto start = Clock::now();
  make_tree(root + "/tree");
  make_flat(root + "/flat");
  std::printf("fixture: %s (laid out in %.1f s)\n", root.c_str(), seconds_since(start));
  // The locale decides how sort compares names, and so its speed; the ratios are comparable only
  // between runs with the same setting.
  const char* lc = std::getenv("LC_ALL");
  std::printf("sort runs with LC_ALL=%s LANG=%s\n", lc ? lc : "(unset)", std::getenv("LANG") ? std::getenv("LANG") : "(unset)");
  std::printf("median of %d rounds\n\n", rounds);

  int status = 0;
  for (const char* which : {"tree", "flat"}) {
    Figures f = compare(root + "/" + which, rounds);
    double ratio = f.addpath / f.find_sort;
    std::printf("%-4s ADDPATH %8.3f s (%d entries)   find | sort %8.3f s   ratio %.2f  %s\n", which, f.addpath,
                f.entries, f.find_sort, ratio, ratio <= 1.5 ? "(goal <= 1.5: met)" : "(goal <= 1.5: MISSED)");
    // Both layouts hold 100,000 files (100 x 100 x 10 in the tree); with another count the two
    // times would not cover the same work.
    if (f.entries != 100000) {
      std::printf("     expected 100000 entries\n");
      status = 1;
    }
    // Tests the unrounded ratio: 1.504 prints as 1.50 and still misses.
    if (ratio > 1.5) status = 1;
  }

  double whole = time_shuffle(rounds, [](vorl::Playlist& file) { vorl::SHUFFLEARRAY(file, 1000000); });
  double except = time_shuffle(rounds, [](vorl::Playlist& file) { vorl::SHUFFLEARRAYEXCEPT(file, 1000000, 500000); });
  std::printf("\nSHUFFLEARRAY       1,000,000 entries %8.3f s\n", whole);
  std::printf("SHUFFLEARRAYEXCEPT 1,000,000 entries %8.3f s\n", except);
  if (whole > 0.5 || except > 0.5) status = 1;

  if (!keep) {
    // With an error code, a failed removal neither throws nor changes the exit status.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  } else {
    std::printf("kept %s\n", root.c_str());
  }
  return status;
}
