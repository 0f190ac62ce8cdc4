// How the resource operations reach a device: one write of a frame, which
// requests (through the request manager) and packets and chunks share, and
// the clock of the upload deadline. The Python module fills it from the
// device link; tests give fakes. An operation keeps a reference to the port
// until it ends, so the port must outlive it.
//
// Threading: called from the runtime workers that run the operations,
// several operations at once, so each function must take concurrent calls.
#pragma once

#include <chrono>
#include <functional>

#include "solvane/engine/request_manager.hpp"

namespace solvane::resource {

struct DevicePort {
  // Writes one frame with a response and waits for the write to complete
  // (the link retries once a failure that is not a time-out). Requests hand
  // it to request_bt, whose `answered` stops the retry once the device has
  // answered; packets and chunks call it with no stop token, as nothing
  // answers them, and any failure of theirs is "BLE write failed: ...".
  engine::WritePath write;
  // Monotonic time for the upload deadline.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

}  // namespace solvane::resource
