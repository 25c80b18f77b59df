// The control channel of a running player under clients that do not behave: many at
// once, huge messages, silent ones, binary garbage. The player must go on with its
// passes, keep no descriptor of theirs, and still carry out the next good message.
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/sweeps/channel_abuses.h"
#include "tests/sweeps/e2e_helpers.h"

namespace {

using namespace sweeps;

struct Case {
  const char* name;
  void (*abuse)(const e2e::Sandbox&, const std::atomic<size_t>&);
};

class ChannelAbuse : public ::testing::TestWithParam<Case> {};

TEST_P(ChannelAbuse, PlayerGoesOnLeaksNothingAndTakesTheNextMessage) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("warm.wav"), 0.3));
  ASSERT_TRUE(e2e::write_wav(box.path("good.wav"), 0.3));
  auto p = start_vorl(box, {"--server"});
  ASSERT_TRUE(p->read_until("waiting ", 20)) << p->output();

  // One track played through first, so whatever the audio output keeps open for good
  // is in the count before the abuse starts.
  size_t mark = p->output().size();
  EXPECT_EQ(remote(box, {"--add", "warm.wav"}), "");
  ASSERT_TRUE(p->read_until(title_line("warm"), 10, mark)) << p->output().substr(mark);
  mark = p->output().size();
  ASSERT_TRUE(p->read_until("waiting ", 10, mark)) << p->output().substr(mark);
  measure_passes(*p, 0.3);
  int before = open_descriptors(p->pid());
  ASSERT_GT(before, 0);

  PassRate quiet = measure_passes(*p, 1.0);
  expect_passes_go_on(quiet, "before the abuse");

  double cpu_before = cpu_seconds(p->pid());
  double wall_before = now_seconds();
  std::atomic<bool> busy{true};
  std::atomic<size_t> frames{0};
  std::thread abuser([&] {
    GetParam().abuse(box, frames);
    busy = false;
  });
  PassRate under = measure_passes(*p, 1.0, 60.0, [&] { return busy.load(); }, &frames);
  abuser.join();
  expect_passes_go_on(under, GetParam().name);
  // Turning clients away is cheap: a player that spins on them uses a whole core.
  EXPECT_LT((cpu_seconds(p->pid()) - cpu_before) / (now_seconds() - wall_before), 0.5) << GetParam().name;
  ASSERT_FALSE(p->exited()) << p->output();

  // Whatever queued up is taken one client a pass; then the channel listens again.
  measure_passes(*p, 1.0);
  mark = p->output().size();
  EXPECT_EQ(remote(box, {"--add", "good.wav"}), "");
  ASSERT_TRUE(p->read_until(title_line("good"), 10, mark)) << "the good message was lost";
  mark = p->output().size();
  ASSERT_TRUE(p->read_until("waiting ", 10, mark)) << p->output().substr(mark);

  int after = open_descriptors(p->pid());
  for (double until = now_seconds() + 3; after != before && now_seconds() < until;) {
    measure_passes(*p, 0.1);
    after = open_descriptors(p->pid());
  }
  EXPECT_EQ(after, before) << "descriptors before and after the abuse";

  mark = p->output().size();
  EXPECT_EQ(remote(box, {"--quit"}), "");
  EXPECT_EQ(p->wait_exit(20), 0) << p->output().substr(mark);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  static const char* const names[] = {"HundredAtOnce", "MebibyteMessages", "SilentClients", "BinaryGarbage"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Sweeps, ChannelAbuse,
                         ::testing::Values(Case{"a hundred clients at once", hundred_at_once},
                                           Case{"messages of 1 MiB", messages_of_a_mebibyte},
                                           Case{"clients that connect and stay silent", silent_clients},
                                           Case{"binary garbage", binary_garbage}),
                         case_name);

}  // namespace
