// A deadline for a road that must never wait: a named pipe opened for reading waits
// for a writer, a device is read for ever. Without one, such a fault would hold the
// test until the test runner's own timeout, minutes later and with no word of which
// road it was.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace test_support {

// Runs `road` on a thread of its own, waits for it at most `seconds` and answers what
// it answered. A road still running by then fails the test with its name, and the test
// program ends there: the thread cannot be taken back, and it holds on to the test's
// state.
template <class F>
auto returns_within(const std::string& name, F road, int seconds = 5) -> decltype(road()) {
  std::packaged_task<decltype(road())()> task(std::move(road));
  auto done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    // Also on the error stream: the road may be printing into a capture of the output.
    const std::string what =
        name + " did not return within " + std::to_string(seconds) + " s: it waits on a file that must never block";
    std::fprintf(stderr, "%s\n", what.c_str());
    ADD_FAILURE() << what;
    std::fflush(nullptr);
    std::_Exit(1);
  }
  runner.join();
  return done.get();
}

}  // namespace test_support
