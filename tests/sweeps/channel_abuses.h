// Clients of the player's control channel that do not behave: many at once, huge
// messages, silent ones, binary garbage. Shared by the channel sweep and the channel
// benchmark; each runs on threads of its own while the caller reads the terminal and
// counts the frames drawn meanwhile in `frames`.
#pragma once

#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sweeps/e2e_helpers.h"

namespace sweeps {

// Flips the first byte of a message that happens to start like one the player acts on
// with files (adding, replacing, writing a listing), so garbage stays garbage.
inline std::string defuse(std::string m) {
  for (const char* word : {"ADD:", "PLAY:", "GET_PLAYLIST:", "SOUNDBANK:", "QUIT"})
    if (m.rfind(word, 0) == 0) m[0] = '#';
  return m;
}

inline std::string random_bytes(std::mt19937& gen, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = char(gen() & 0xFF);
  return defuse(s);
}

inline void run_threads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
}

inline void hundred_at_once(const e2e::Sandbox& box, const std::atomic<size_t>&) {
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

inline void messages_of_a_mebibyte(const e2e::Sandbox& box, const std::atomic<size_t>&) {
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

inline void silent_clients(const e2e::Sandbox& box, const std::atomic<size_t>& frames) {
  std::vector<int> held;
  for (int i = 0; i < 30; ++i) {
    int fd = connect_client(box, false);
    if (fd >= 0) held.push_back(fd);
    usleep(30000);
  }
  EXPECT_FALSE(held.empty()) << "no silent client got through at all";
  // Held until the player has drawn a good number of frames with them all connected: a
  // loop that waits for a silent client never gets there.
  const size_t start = frames.load();
  for (double until = now_seconds() + 20; frames.load() < start + 45 && now_seconds() < until;) usleep(10000);
  EXPECT_GE(frames.load(), start + 45) << "the passes stopped while silent clients were connected";
  for (int fd : held) close(fd);
}

inline void binary_garbage(const e2e::Sandbox& box, const std::atomic<size_t>&) {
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

}  // namespace sweeps
