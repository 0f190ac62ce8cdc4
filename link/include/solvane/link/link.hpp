// The device link: connect with device set-up, disconnect, battery
// read and write with one retry, over the BLE core, wired to the device
// engine (received bytes go to the frame reader; the request manager writes
// through write_value).
//
// Every operation runs as a task of the shared runtime. Failures that the
// Python layer must tell apart arrive as error kinds: InvalidBDAddr for a
// device id that is not an address, EmptyValue for an empty battery value.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "solvane/engine/request_manager.hpp"
#include "solvane/gattway/types.hpp"
#include "solvane/qx_ble_core/address.hpp"
#include "solvane/qx_ble_core/error.hpp"

namespace solvane::link {

using gattway::GattTransport;
using gattway::WriteType;
using qx_ble_core::Error;

// Opens the adapter (BLE core), then installs forward_received_data in
// RECEIVED_DATA_CALLBACK and clear_requests_of_lost_link in
// LINK_LOST_CALLBACK.
asio::awaitable<std::expected<void, Error>> initialize_central_adapter();

// The received-data hook: hands the bytes to the frame reader and returns
// when every frame they complete has been dispatched.
void forward_received_data(std::string device_id, std::vector<std::uint8_t> value);

// The link-loss hook: ends the waiting requests of the device at that
// address with Cleared, whatever text (of that address) they were made
// under.
void clear_requests_of_lost_link(qx_ble_core::BDAddr address);

// Connects and sets the device up; reports only through the log and the
// connection-state, battery-level and device-information callbacks. Fails
// only with InvalidBDAddr.
asio::awaitable<std::expected<void, Error>> connect_device(std::string device_id,
                                                           GattTransport transport);

// Ends the device's pending requests with Cleared, drops its band-power and
// receive state, then asks the platform to disconnect. Fails only with
// InvalidBDAddr (with an adapter present).
asio::awaitable<std::expected<void, Error>> disconnect_ble(std::string device_id);

// Reads Battery Level and reports a level below 101 to the battery-level
// callback. A failed read is only logged.
asio::awaitable<std::expected<void, Error>> read_device_battery(std::string device_id);

// Writes the bytes to the device's write characteristic; a failure that is
// not a time-out is retried once after 50 ms, from the piece that failed,
// unless a stop was requested on `answered` by then (the device answered,
// so it has the bytes). Logs frames in the packet log.
asio::awaitable<std::expected<void, Error>> write_value(std::string device_id, engine::Bytes bytes,
                                                        WriteType mode,
                                                        std::stop_token answered = {});

// write_value with a response, as the request manager's write path.
engine::WritePath write_path();

}  // namespace solvane::link
