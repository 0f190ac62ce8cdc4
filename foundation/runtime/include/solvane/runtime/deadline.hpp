// One deadline over an operation (a request's write and its response).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "solvane/runtime/notify.hpp"

namespace solvane::runtime {

// Notifies `wake` once at `deadline`, unless destroyed before. For a task
// that already waits on one Notify for several things: the deadline joins
// them without a second wait to select from. Alarms share one timer of the
// runtime, so making and dropping one wakes no thread.
class Alarm {
 public:
  Alarm(std::chrono::steady_clock::time_point deadline, std::shared_ptr<Notify> wake);
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

 private:
  detail::AlarmQueue* queue_;
  std::pair<std::chrono::steady_clock::time_point, std::uint64_t> key_;
};

// Runs `op` on the calling task's executor until `deadline`. Returns its
// value, or none when the deadline came first; `op` is then cancelled at its
// current suspension point, and what it already did stays done. An
// exception from `op` is rethrown at once, not held until the deadline.
// For an `op` without a value the result is whether it finished in time.
namespace detail {
// A task cancelled while the group waited may see the group end by either
// member; without this check the cancellation could be lost as a time-out.
inline asio::awaitable<void> throw_if_task_cancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }
}
}  // namespace detail

template <class T>
auto with_deadline(std::chrono::steady_clock::time_point deadline, asio::awaitable<T> op)
    -> asio::awaitable<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, deadline);
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, std::move(op), asio::experimental::deferred),
      timer.async_wait(asio::experimental::deferred));
  if constexpr (std::is_void_v<T>) {
    auto [order, op_error, timer_error] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    co_await detail::throw_if_task_cancelled();
    if (order[0] != 0) co_return false;
    if (op_error) std::rethrow_exception(op_error);
    co_return true;
  } else {
    auto [order, op_error, value, timer_error] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    co_await detail::throw_if_task_cancelled();
    if (order[0] != 0) co_return std::nullopt;
    if (op_error) std::rethrow_exception(op_error);
    co_return std::optional<T>(std::move(value));
  }
}

}  // namespace solvane::runtime
