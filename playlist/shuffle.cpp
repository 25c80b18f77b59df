#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "os/clock.h"
#include "playlist/playlist.h"

namespace vorl {

namespace {

// The draw r for position i picks j = floor(r * (i + 1)), formed in single precision.
// Above 2^24 the product can round up to i + 1; j is kept at i then.
int32_t pick(int32_t i) {
  const float r = vorl_rnd();
  const float product = r * static_cast<float>(i + 1);
  const int64_t j = static_cast<int64_t>(std::floor(product));
  if (j < 0) return 0;
  return j > i ? i : static_cast<int32_t>(j);
}

}  // namespace

void SHUFFLEARRAY(Playlist& file, int32_t n) {
  if (n < 2) return;
  vorl_randomize(vorl_timeofday());
  for (int32_t i = n - 1; i >= 1; --i) {
    const int32_t j = pick(i);
    if (j != i) std::swap(file[static_cast<size_t>(i)], file[static_cast<size_t>(j)]);
  }
}

void SHUFFLEARRAYEXCEPT(Playlist& file, int32_t n, int32_t keep) {
  if (n < 3 || keep < 0 || keep >= n) {
    SHUFFLEARRAY(file, n);
    return;
  }
  // All storage is taken before the first entry moves, so a failure to get it leaves
  // the playlist as it was.
  const size_t count = static_cast<size_t>(n);
  std::vector<int32_t> position(count, 0);
  std::vector<int32_t> order(count, 0);
  std::vector<std::string> saved(count);
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    saved[static_cast<size_t>(i)] = std::move(file[static_cast<size_t>(i)]);
    if (i != keep) {
      position[static_cast<size_t>(m)] = i;
      order[static_cast<size_t>(m)] = m;
      ++m;
    }
  }
  vorl_randomize(vorl_timeofday());
  for (int32_t i = m - 1; i >= 1; --i) {
    const int32_t j = pick(i);
    std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
  }
  for (int32_t i = 0; i < m; ++i) {
    file[static_cast<size_t>(position[static_cast<size_t>(i)])] =
        std::move(saved[static_cast<size_t>(position[static_cast<size_t>(order[static_cast<size_t>(i)])])]);
  }
  file[static_cast<size_t>(keep)] = std::move(saved[static_cast<size_t>(keep)]);
}

}  // namespace vorl
