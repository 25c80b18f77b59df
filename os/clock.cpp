#include "os/clock.h"

#include <time.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

namespace {

std::mt19937 generator;
std::function<float()> scripted_draw;
std::function<void(double)> seed_observer;
std::function<double()> scripted_timeofday;

}  // namespace

double vorl_timeofday() {
  if (scripted_timeofday) return scripted_timeofday();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
}

void vorl_randomize(double seed) {
  if (seed_observer) seed_observer(seed);
  // Every bit of the value counts, so seeds a fraction of a second apart differ.
  uint64_t bits = 0;
  std::memcpy(&bits, &seed, sizeof bits);
  std::seed_seq seq{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
  generator.seed(seq);
}

float vorl_rnd() {
  if (scripted_draw) return scripted_draw();
  // 24 random bits: every value is exact in single precision and below 1.
  return static_cast<float>(generator() >> 8) * (1.0f / 16777216.0f);
}

void vorl_set_random_source(std::function<float()> draw, std::function<void(double)> reseed) {
  scripted_draw = std::move(draw);
  seed_observer = std::move(reseed);
}

void vorl_set_timeofday_source(std::function<double()> source) { scripted_timeofday = std::move(source); }
