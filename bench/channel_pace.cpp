// The pace of the player's loop while its control channel is abused: passes per second
// and the longest time without a frame, while it stands by quietly and under each of
// the channel sweep's misbehaving clients (a hundred at once, messages of a mebibyte,
// silent clients, binary garbage). The loop is paced at 30 passes a second, and one
// client a pass is taken without waiting, so the abuse should not show.
//
//   bench_channel [seconds of quiet, default 3]
//
// Prints one line per case; ends with status 1 when a case misses the goal.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/sweeps/channel_abuses.h"
#include "tests/sweeps/e2e_helpers.h"

namespace {

using namespace sweeps;

// At least 27 passes a second (30 less a tenth) and never 0.2 s without a frame.
constexpr double kMinPerSecond = 27, kMaxPerSecond = 31, kMaxGap = 0.2;

bool report(const char* name, const PassRate& r) {
  bool ok = r.per_second >= kMinPerSecond && r.per_second <= kMaxPerSecond && r.longest_gap < kMaxGap;
  std::printf("%-40s %6.1f passes/s   longest gap %6.3f s   %s\n", name, r.per_second, r.longest_gap,
              ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const double quiet_seconds = argc > 1 ? std::atof(argv[1]) : 3;
  std::printf("goal: %.0f-%.0f passes/s, no gap of %.1f s\n", kMinPerSecond, kMaxPerSecond, kMaxGap);
  const struct {
    const char* name;
    void (*abuse)(const e2e::Sandbox&, const std::atomic<size_t>&);
  } cases[] = {{"a hundred clients at once", hundred_at_once},
               {"messages of 1 MiB", messages_of_a_mebibyte},
               {"clients that connect and stay silent", silent_clients},
               {"binary garbage", binary_garbage}};
  bool all_ok = true;
  e2e::Sandbox box;
  auto p = start_vorl(box, {"--server"});
  if (!p->read_until("waiting ", 20)) {
    std::fprintf(stderr, "bench_channel: the player did not start\n%s\n", p->output().c_str());
    return 2;
  }
  measure_passes(*p, 0.5);
  all_ok = report("standing by, nobody on the channel", measure_passes(*p, quiet_seconds)) && all_ok;
  for (const auto& c : cases) {
    std::atomic<bool> busy{true};
    std::atomic<size_t> frames{0};
    std::thread abuser([&] {
      c.abuse(box, frames);
      busy = false;
    });
    PassRate r = measure_passes(*p, 1.0, 60.0, [&] { return busy.load(); }, &frames);
    abuser.join();
    all_ok = report(c.name, r) && all_ok;
    measure_passes(*p, 1.0);  // whatever queued up is taken before the next case
  }
  remote(box, {"--quit"});
  if (p->wait_exit(20) != 0) {
    std::fprintf(stderr, "bench_channel: the player did not end cleanly\n");
    return 2;
  }
  return all_ok ? 0 : 1;
}
