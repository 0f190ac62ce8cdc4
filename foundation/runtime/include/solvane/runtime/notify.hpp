// A wake-up signal between threads and one waiting task.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>

#include "solvane/runtime/runtime.hpp"

namespace solvane::runtime {

// At most one wake-up is kept: notify() before wait() makes the next wait()
// return at once, and several notify() calls in a row wake it once. The
// waiter therefore re-checks its own condition after every wake-up.
// notify() may be called from any thread; one task waits at a time.
class Notify {
 public:
  explicit Notify(asio::any_io_executor ex = executor()) : channel_(std::move(ex), 1) {}

  void notify() { channel_.try_send(asio::error_code{}, 0); }

  // Throws std::system_error(operation_aborted) when the waiting task is
  // cancelled, as every other wait of the runtime does, so a cancelled
  // task is never mistaken for a failed one.
  //
  // The wake-up goes to the runtime's shared queue, where any free worker
  // takes it. Were it a continuation of the sender's step, a sender that
  // goes on into long work (the notification task running callbacks after
  // it completed a request) would hold the waiter back until it yields.
  asio::awaitable<void> wait() {
    try {
      co_await channel_.async_receive(asio::use_awaitable);
    } catch (const std::system_error& e) {
      if (e.code() == asio::experimental::error::channel_cancelled) {
        throw std::system_error(asio::error::operation_aborted);
      }
      throw;
    }
  }

 private:
  // An int rides along: Asio 1.22 cannot instantiate a channel whose only
  // argument is the error code (its traits are ambiguous for it).
  asio::experimental::concurrent_channel<void(asio::error_code, int)> channel_;
};

}  // namespace solvane::runtime
