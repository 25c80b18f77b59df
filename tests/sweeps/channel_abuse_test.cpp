// The control channel of a running player under clients that do not behave: many at
// once, huge messages, silent ones, binary garbage. The player must keep its pace,
// keep no descriptor of theirs, and still carry out the next good message.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tests/sweeps/e2e_helpers.h"

namespace {

using namespace sweeps;

// Flips the first byte of a message that happens to start like one the player acts on
// with files (adding, replacing, writing a listing), so garbage stays garbage.
std::string defuse(std::string m) {
  for (const char* word : {"ADD:", "PLAY:", "GET_PLAYLIST:", "SOUNDBANK:", "QUIT"})
    if (m.rfind(word, 0) == 0) m[0] = '#';
  return m;
}

std::string random_bytes(std::mt19937& gen, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = char(gen() & 0xFF);
  return defuse(s);
}

// Each abuse runs on threads of its own while the test reads the player's terminal.
using Abuse = std::function<void(const e2e::Sandbox&)>;

void run_threads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
}

void hundred_at_once(const e2e::Sandbox& box) {
  const char* words[] = {"NYANOFF", "REPEATOFF", "WIDTH:0", "VOL:100", "no such word", "NEXTT", " ", "VOL:x"};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 100; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      int fd = connect_client(box, true);
      if (fd < 0) return;
      send_all(fd, words[i % 8]);
      close(fd);
    });
  }
  // Released together once all hundred stand ready.
  go = true;
  for (auto& t : threads) t.join();
}

void messages_of_a_mebibyte(const e2e::Sandbox& box) {
  run_threads(4, [&](int i) {
    std::mt19937 gen(unsigned(1000 + i));
    for (int k = 0; k < 2; ++k) {
      std::string m;
      switch ((i * 2 + k) % 4) {
        case 0: m.assign(1 << 20, 'A'); break;
        case 1: m = "VOL:" + std::string((1 << 20) - 4, '7'); break;
        case 2: m = "WIDTH:" + std::string((1 << 20) - 6, ' '); break;
        default: m = random_bytes(gen, 1 << 20); break;
      }
      int fd = connect_client(box, true);
      if (fd < 0) continue;
      send_all(fd, m);
      close(fd);
    }
  });
}

void silent_clients(const e2e::Sandbox& box) {
  std::vector<int> held;
  for (int i = 0; i < 30; ++i) {
    int fd = connect_client(box, false);
    if (fd >= 0) held.push_back(fd);
    usleep(30000);
  }
  EXPECT_FALSE(held.empty()) << "no silent client got through at all";
  usleep(1500000);
  for (int fd : held) close(fd);
}

void binary_garbage(const e2e::Sandbox& box) {
  run_threads(4, [&](int i) {
    std::mt19937 gen(unsigned(7 + i));
    for (int k = 0; k < 15; ++k) {
      std::string m = random_bytes(gen, 1 + gen() % 2048);
      int fd = connect_client(box, true);
      if (fd < 0) continue;
      if (k % 5 == 4) {
        // Half a message, a pause, then the rest.
        send_all(fd, m.substr(0, m.size() / 2));
        usleep(50000);
        send_all(fd, m.substr(m.size() / 2));
      } else {
        send_all(fd, m);
      }
      close(fd);
    }
  });
}

struct Case {
  const char* name;
  void (*abuse)(const e2e::Sandbox&);
};

class ChannelAbuse : public ::testing::TestWithParam<Case> {};

TEST_P(ChannelAbuse, PlayerKeepsItsPaceLeaksNothingAndTakesTheNextMessage) {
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
  expect_steady_passes(quiet, "before the abuse");

  double cpu_before = cpu_seconds(p->pid());
  double wall_before = now_seconds();
  std::atomic<bool> busy{true};
  std::thread abuser([&] {
    GetParam().abuse(box);
    busy = false;
  });
  PassRate under = measure_passes(*p, 1.0, 30.0, [&] { return busy.load(); });
  abuser.join();
  expect_steady_passes(under, GetParam().name);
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
