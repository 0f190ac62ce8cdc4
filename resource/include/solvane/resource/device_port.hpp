// How the resource operations reach a device: the request manager's write
// path for requests, a plain write for packets and chunks, and the clock of
// the upload deadline. The Python module fills it from the device link;
// tests give fakes. An operation keeps a reference to the port until it
// ends, so the port must outlive it.
//
// Threading: called from the runtime workers that run the operations,
// several operations at once, so each function must take concurrent calls.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "solvane/engine/frame.hpp"
#include "solvane/engine/request_manager.hpp"

namespace solvane::resource {

struct DevicePort {
  // Writes a request frame for request_bt.
  engine::WritePath request_write;
  // Writes one packet or chunk frame with response and waits for the write
  // to complete (the link retries once); the error is its display text.
  std::function<asio::awaitable<std::expected<void, std::string>>(std::string device_id,
                                                                  engine::Bytes frame)>
      write_frame;
  // Monotonic time for the upload deadline.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

}  // namespace solvane::resource
