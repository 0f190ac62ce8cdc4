// Starts a runtime task from a thread outside the runtime and hands its
// outcome over in a future; the tests and the benchmarks wait on it.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "solvane/runtime/runtime.hpp"

namespace solvane::testing {

// Spawns the task on the shared runtime; the future gets its value or its
// exception.
template <class T>
std::future<T> spawn_future(asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  runtime::spawn(
      [](asio::awaitable<T> task, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(task);
          p->set_value();
        } else {
          p->set_value(co_await std::move(task));
        }
      }(std::move(task), promise),
      [promise](std::exception_ptr e) {
        if (e) promise->set_exception(e);
      });
  return future;
}

}  // namespace solvane::testing
