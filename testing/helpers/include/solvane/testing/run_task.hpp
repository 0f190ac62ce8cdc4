// Runs a runtime task to its end from a test thread, and waits for a
// condition that what a test started reaches on its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include "solvane/testing/spawn_future.hpp"

namespace solvane::testing {

// A guard against a hung task or a condition that never holds, not a
// measured time: tasks here finish in milliseconds.
inline constexpr auto kTaskGuard = std::chrono::seconds(20);

// Spawns the task on the shared runtime and returns its value (or rethrows
// its exception) on this thread.
template <class T>
T run(asio::awaitable<T> task) {
  auto future = spawn_future(std::move(task));
  if (future.wait_for(kTaskGuard) != std::future_status::ready) {
    // The task may still refer to the test's locals: stop here, never hang.
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  return future.get();
}

// Starts the task and gives its value later.
template <class T>
std::future<T> start(asio::awaitable<T> task) {
  return std::async(std::launch::async,
                    [t = std::move(task)]() mutable { return run(std::move(t)); });
}

// Waits until `condition` holds, checking it every 100 microseconds.
template <class F>
void wait_until(F condition) {
  const auto end = std::chrono::steady_clock::now() + kTaskGuard;
  while (!condition()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "condition never held";
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace solvane::testing
