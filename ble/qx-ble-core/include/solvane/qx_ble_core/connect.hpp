// Connect, the device's notification task and disconnect: the GATT work
// between the device link's checks and reports.
//
// Threading: the operations run as tasks of the shared runtime; several may
// run at once, for the same or different devices.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/qx_ble_core/callbacks.hpp"
#include "solvane/qx_ble_core/error.hpp"
#include "solvane/qx_ble_core/state.hpp"

namespace solvane::qx_ble_core {

// The first of a peripheral's characteristics (ordered by UUID, then
// service UUID) with this UUID, in any service.
std::optional<solvane::gattway::Characteristic> find_characteristic(const Peripheral& peripheral,
                                                                    const Uuid& uuid);
const Uuid& battery_level_uuid();

// The characteristic's value as UTF-8 text (invalid sequences replaced by
// U+FFFD); the empty text when it is missing or its read fails.
asio::awaitable<std::string> read_characteristic_string(const Peripheral& peripheral,
                                                        const Uuid& uuid);
asio::awaitable<BLEDeviceInfo> read_device_info(const Peripheral& peripheral);

// Finds and connects the peripheral, discovers its services, subscribes to
// the service's notify characteristic, subscribes to and reads Battery
// Level (a level below 101 is reported), reads the device information and
// starts the device's notification task, unless one runs for this
// peripheral already; a task of an earlier peripheral of the address ends.
// Gives the device information, or the failure of a step up to the RX
// subscription; a failure after the link came up first disconnects it, as
// far as that goes.
asio::awaitable<std::expected<BLEDeviceInfo, Error>> connect_peripheral(
    const Adapter& adapter, solvane::gattway::PeripheralId id,
    solvane::gattway::GattTransport transport);

// Routes the peripheral's notifications until its stream ends or it is
// retired: values of a notify characteristic of the listed services to
// RECEIVED_DATA_CALLBACK, Battery Level values to the battery-level
// callback. Notifications lost because it fell behind are logged (Warn).
asio::awaitable<void> notification_task(Peripheral peripheral, std::vector<Uuid> services,
                                        solvane::gattway::NotificationStream stream,
                                        std::shared_ptr<const std::atomic<bool>> retired);

// Reports Disconnecting and asks the platform to end the link; failures
// after the address parse are only logged. Fails only for a device id that
// is not an address (InvalidBDAddr), before any report.
asio::awaitable<std::expected<void, Error>> disconnect_peripheral(std::string_view device_id);

}  // namespace solvane::qx_ble_core
