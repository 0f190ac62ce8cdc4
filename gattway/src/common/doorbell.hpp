// A wake-up signal that any thread may ring and one task awaits.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

#include "runtime/runtime.hpp"

namespace solvane::gattway {

// Rings coalesce: several rings before a wait wake it once. Waiting can be
// cancelled (operation_aborted), so a task stopped by a deadline does not
// stay parked here.
class Doorbell {
 public:
  Doorbell() : channel_(runtime::executor(), 1) {}
  void ring() { channel_.try_send(asio::error_code{}, true); }
  asio::awaitable<void> wait() { co_await channel_.async_receive(asio::use_awaitable); }

 private:
  // The flag only works around this Asio's channel traits, which cannot
  // take a signature of an error code alone.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel_;
};

}  // namespace solvane::gattway
