// Waits for the first of two operations of the calling task.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <utility>
#include <variant>

#include "solvane/runtime/deadline.hpp"

namespace solvane::runtime {

// Runs `a` and `b` on the calling task's executor; the one that finishes
// first gives the result (index 0 for `a`, 1 for `b`) and the other is
// cancelled at its current suspension point and waited for, so nothing of
// it runs afterwards. An exception of the first to finish is rethrown.
// Both value types must be default-constructible (the loser's slot). A
// loser that finished anyway has its result dropped, so an operation that
// takes something (a channel's value) must not run as a loser that can
// lose it.
template <class A, class B>
asio::awaitable<std::variant<A, B>> select_first(asio::awaitable<A> a, asio::awaitable<B> b) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, a_error, a_value, b_error, b_value] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, std::move(a), asio::experimental::deferred),
          asio::co_spawn(ex, std::move(b), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_await detail::throw_if_task_cancelled();
  if (order[0] == 0) {
    if (a_error) std::rethrow_exception(a_error);
    co_return std::variant<A, B>(std::in_place_index<0>, std::move(a_value));
  }
  if (b_error) std::rethrow_exception(b_error);
  co_return std::variant<A, B>(std::in_place_index<1>, std::move(b_value));
}

}  // namespace solvane::runtime
