/*
 * Connects the BLE core to the device engine. Initialising the adapter installs two hooks:
 * received bytes go to the engine's frame reader, and a lost link ends the engine's waiting
 * requests for that address. Connect, battery read and write each parse the device id as a
 * Bluetooth address first, while disconnect first has the engine forget the device. Writes go
 * through write_classified, which retries a failure that is not a time-out once and serves both
 * the public write_value and the request manager's write path.
 */
#include "solvane/link/link.hpp"

#include <chrono>

#include "solvane/engine/callbacks.hpp"
#include "solvane/engine/device_state.hpp"
#include "solvane/engine/frame.hpp"
#include "solvane/engine/packet_log.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/log/log.hpp"
#include "solvane/qx_ble_core/adapter.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"
#include "solvane/qx_ble_core/connect.hpp"
#include "solvane/qx_ble_core/device_serials.hpp"
#include "solvane/qx_ble_core/scan.hpp"
#include "solvane/qx_ble_core/state.hpp"
#include "solvane/qx_ble_core/write.hpp"
#include "solvane/runtime/runtime.hpp"

namespace solvane::link {
namespace {

using log::Level;
using qx_ble_core::ConnectionState;
constexpr const char* kTarget = "solvane_sdk::ble::lib";
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// Wraps the parse failure as the backend's invalid-address error, which carries the kind that
// callers must tell apart.
Error invalid_address(const qx_ble_core::BDAddrParseError& error) {
  return Error::from_backend(gattway::Error::invalid_bdaddr(error));
}

// Gives the canonical text of the id, or nothing when the id is not an address. Disconnect passes
// it so the engine can drop state kept under either spelling.
std::optional<std::string> address_text_of(const std::string& device_id) {
  auto address = qx_ble_core::parse_address(device_id);
  if (!address) return std::nullopt;
  return qx_ble_core::address_text(*address);
}

}  // namespace

// The hooks are installed only after the core has opened the adapter. On failure the error is
// returned and whatever hooks were set stay in place.
asio::awaitable<std::expected<void, Error>> initialize_central_adapter() {
  auto done = co_await qx_ble_core::initialize_central_adapter();
  if (!done) co_return done;
  qx_ble_core::RECEIVED_DATA_CALLBACK().replace(&forward_received_data);
  qx_ble_core::LINK_LOST_CALLBACK().replace(&clear_requests_of_lost_link);
  SOLVANE_LOG(Level::Debug, kTarget, "Auto-configured received data callback for device parsing");
  co_return done;
}

void forward_received_data(std::string device_id, std::vector<std::uint8_t> value) {
  engine::receive_device_data(std::move(device_id), std::move(value));
}

void clear_requests_of_lost_link(qx_ble_core::BDAddr address) {
  // Requests are keyed by the text the application gave, in any case.
  engine::clear_requests_where([address](std::string_view device_id) {
    auto parsed = qx_ble_core::parse_address(device_id);
    return parsed && *parsed == address;
  });
}

asio::awaitable<std::expected<void, Error>> connect_device(std::string device_id,
                                                           GattTransport transport) {
  // A BR/EDR request and a missing adapter both end with success and only a log line, before any
  // state is reported. Only an unparseable id is returned as an error.
  if (transport == GattTransport::BrEdr) {
    SOLVANE_LOG(Level::Error, kTarget, "Failed to connect to peripheral: {}",
                qx_ble_core::kBrEdrRefused);
    co_return std::expected<void, Error>{};
  }
  auto adapter = qx_ble_core::get_central_adapter();
  if (!adapter) {
    SOLVANE_LOG(Level::Error, kTarget, "No central adapter available.");
    co_return std::expected<void, Error>{};
  }
  auto address = qx_ble_core::parse_address(device_id);
  if (!address) {
    auto error = invalid_address(address.error());
    SOLVANE_LOG(Level::Error, kTarget, "Failed to connect to peripheral: {}", error.message);
    co_return std::unexpected(std::move(error));
  }
  const gattway::PeripheralId id{*address};
  SOLVANE_LOG(Level::Info, kTarget, "connect_ble, peripheral_id: {}", id.debug());
  // Connecting is reported only after the id has parsed, so a bad id reports no state at all.
  qx_ble_core::run_connection_state_callback(*address, ConnectionState::Connecting);
  // A partial frame left from an earlier link must not swallow the first
  // bytes of this one.
  engine::reset_device_receive_state(device_id, qx_ble_core::address_text(*address));

  auto info = co_await qx_ble_core::connect_peripheral(*adapter, id, transport);
  // A failed connect reports Disconnected but still returns success. The caller learns the outcome
  // only through the log and the state callback.
  if (!info) {
    SOLVANE_LOG(Level::Error, kTarget, "Failed to connect to peripheral: {}",
                qx_ble_core::debug(info.error()));
    qx_ble_core::run_connection_state_callback(*address, ConnectionState::Disconnected);
    co_return std::expected<void, Error>{};
  }
  const std::string address_text = qx_ble_core::address_text(*address);
  SOLVANE_LOG(Level::Info, kTarget, "Successfully connected to peripheral: \"{}\"", device_id);
  // The advertised local name, when present and non-empty, is stored as the device serial under
  // the canonical address text.
  if (auto peripheral = co_await adapter->peripheral(id)) {
    auto name = peripheral->properties().local_name;
    if (name && !name->empty()) qx_ble_core::record_device_serial(address_text, *name);
  }
  // Device information is delivered before Connected, so a listener that sees Connected already
  // has it.
  engine::run_device_info_callback(address_text, std::move(*info));
  qx_ble_core::run_connection_state_callback(*address, ConnectionState::Connected);
  co_return std::expected<void, Error>{};
}

asio::awaitable<std::expected<void, Error>> disconnect_ble(std::string device_id) {
  // The engine forgets the device before the platform is asked to disconnect, so pending requests
  // end as cleared instead of waiting for their deadlines.
  engine::forget_device(device_id, address_text_of(device_id));
  co_return co_await qx_ble_core::disconnect_peripheral(device_id);
}

asio::awaitable<std::expected<void, Error>> read_device_battery(std::string device_id) {
  auto adapter = qx_ble_core::get_central_adapter();
  // Unlike connect, every set-up failure here is returned as an error. Only a failed read becomes
  // a logged success.
  if (!adapter) co_return std::unexpected(Error::other("No central adapter"));
  auto address = qx_ble_core::parse_address(device_id);
  if (!address) co_return std::unexpected(invalid_address(address.error()));
  auto peripheral = co_await adapter->peripheral(gattway::PeripheralId{*address});
  if (!peripheral) co_return std::unexpected(Error::from_backend(peripheral.error()));
  auto battery = qx_ble_core::find_characteristic(*peripheral, qx_ble_core::battery_level_uuid());
  if (!battery) co_return std::unexpected(Error::other("Battery characteristic not found"));
  auto value = co_await peripheral->read(*battery);
  if (!value) {
    SOLVANE_LOG(Level::Error, kTarget, "Failed to read battery level: {}", value.error().debug());
    co_return std::expected<void, Error>{};
  }
  // An empty value is the one read result returned with the EmptyValue kind.
  if (value->empty()) {
    Error error = Error::other("Battery level value is empty");
    error.kind = Error::Kind::EmptyValue;
    co_return std::unexpected(std::move(error));
  }
  // Only the first byte counts. A level of 100 is reported; 101 and above are logged but not
  // reported.
  const std::uint8_t level = value->front();
  SOLVANE_LOG(Level::Info, kTarget, "Read battery level: {}", level);
  if (level < 101) qx_ble_core::run_battery_level_callback(*address, level);
  co_return std::expected<void, Error>{};
}

namespace {

// A failed write, with the one judgement of whether its acknowledgement
// timed out: such a write is not retried, and a request keeps waiting for
// its answer.
struct ClassifiedError {
  Error error;
  bool timed_out = false;
};

// written is one counter handed to both attempts. The second attempt therefore continues from
// where the first stopped instead of rewriting pieces already sent. The tests see 1200 bytes go
// out as 514, 514 and 172 when the second piece fails once.
asio::awaitable<std::expected<void, ClassifiedError>> write_classified(std::string device_id,
                                                                       engine::Bytes bytes,
                                                                       WriteType mode,
                                                                       std::stop_token answered) {
  auto adapter = qx_ble_core::get_central_adapter();
  if (!adapter)
    co_return std::unexpected(ClassifiedError{Error::other("No central adapter available")});
  auto address = qx_ble_core::parse_address(device_id);
  if (!address) co_return std::unexpected(ClassifiedError{invalid_address(address.error())});
  const gattway::PeripheralId id{*address};
  const auto& services = qx_ble_core::service_list();
  std::size_t written = 0;
  auto result =
      co_await qx_ble_core::write_to_peripheral(*adapter, id, services, bytes, mode, &written);
  // A time-out skips the retry entirely; every other failure gets exactly one more attempt.
  bool timed_out = !result && qx_ble_core::is_timeout_error(result.error());
  if (!result && !timed_out) {
    SOLVANE_LOG(Level::Warn, kTarget, "BLE write failed, retrying once: {}",
                result.error().message);
    // The pause comes before answered is checked, so an answer that arrives during it still
    // cancels the second attempt.
    co_await runtime::sleep_for(kRetryPause);
    // Pieces the device already has are not written again, and nothing is
    // once it answered.
    if (!answered.stop_requested()) {
      // When a stop was requested, result keeps the first failure, and that failure is what gets
      // logged and returned.
      result =
          co_await qx_ble_core::write_to_peripheral(*adapter, id, services, bytes, mode, &written);
      timed_out = !result && qx_ble_core::is_timeout_error(result.error());
    }
  }
  if (result) {
    // Decoding the frame only to log it is skipped when the record would be
    // dropped anyway.
    if (!engine::packet_log_enabled()) co_return std::expected<void, ClassifiedError>{};
    // A frame that parse_logged_frame cannot decode is still sent but leaves no TX record.
    if (auto packet = engine::parse_logged_frame(bytes)) {
      engine::log_packet("TX", device_id, *packet);
    }
    co_return std::expected<void, ClassifiedError>{};
  }
  // A failure, retried or not, leaves one failed-packet record.
  engine::log_failed_packet(device_id, bytes, result.error().message);
  co_return std::unexpected(ClassifiedError{std::move(result.error()), timed_out});
}

}  // namespace

// Drops the time-out flag, so callers of write_value see only the error.
asio::awaitable<std::expected<void, Error>> write_value(std::string device_id, engine::Bytes bytes,
                                                        WriteType mode, std::stop_token answered) {
  auto result =
      co_await write_classified(std::move(device_id), std::move(bytes), mode, std::move(answered));
  if (!result) co_return std::unexpected(std::move(result.error().error));
  co_return std::expected<void, Error>{};
}

// Each call of the returned path writes with response and keeps the time-out flag in WriteError.
// This lets the request manager tell a time-out apart from any other failed write.
engine::WritePath write_path() {
  return [](std::string device_id, engine::Bytes frame,
            std::stop_token answered) -> asio::awaitable<engine::WriteOutcome> {
    auto result = co_await write_classified(std::move(device_id), std::move(frame),
                                            WriteType::WithResponse, std::move(answered));
    if (!result) {
      co_return std::unexpected(
          engine::WriteError{std::move(result.error().error.message), result.error().timed_out});
    }
    co_return engine::WriteOutcome{};
  };
}

}  // namespace solvane::link
