// What the engine keeps per device, and forgetting it when the application
// disconnects the device.
//
// Threading: any thread; each map has its own lock.
#pragma once

#include <optional>
#include <string_view>

namespace solvane::engine {

// In this order: the device's waiting requests (MCU and BT) end with the
// cleared error, its band-power window goes, and its receive buffers are
// emptied, under `device_id` and, when it differs, under `address_text`
// (the text notifications arrive under). Ids are compared byte for byte.
//
// What survives a disconnect, on purpose:
// - the callback slots: the application sets them once, for every device;
// - the message-id counter: process-wide, so ids never repeat across links;
// - the recorded device serials (BLE core): stream data and records still
//   name their device by serial after the link is gone;
// - the notification routes (BLE core): the next connect replaces the
//   device's route, and a lost link ends its task;
// - the re-entrant receive queue: per thread, not per device, and drained
//   before the receive call that filled it returns.
void forget_device(std::string_view device_id, std::optional<std::string_view> address_text);

}  // namespace solvane::engine
