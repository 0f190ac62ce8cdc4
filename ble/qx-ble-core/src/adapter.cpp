/*
 * Opens the platform's first adapter, stores it as the central adapter and spawns a listener task
 * that turns the adapter's event stream into log records and callback-slot deliveries. Discovery
 * and update events go through report_discovery, which, while a scan runs and the
 * discovered-device slot is set, looks up the peripheral, applies the scan's service filter and
 * fires a ScanResult. Manufacturer-data events take the same lookup with no filter. A link-down
 * event fires the link-lost slot before the Disconnected report. The listener ends only when the
 * event stream closes.
 */
#include "solvane/qx_ble_core/adapter.hpp"

#include <fmt/format.h>

#include <variant>

#include "solvane/log/log.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"
#include "solvane/qx_ble_core/state.hpp"
#include "solvane/runtime/runtime.hpp"

namespace solvane::qx_ble_core {
namespace {

namespace gw = solvane::gattway;
using solvane::log::Level;
constexpr const char* kTarget = "qx_ble_core::adapter";

// Joins with ", ", so two UUIDs give "a, b"; an empty list gives the empty text and the log shows
// "services: []".
std::string uuid_list_text(const std::vector<Uuid>& uuids) {
  std::vector<std::string> texts;
  for (const auto& u : uuids) texts.push_back(u.to_string());
  return texts.empty() ? std::string() : fmt::format("{}", fmt::join(texts, ", "));
}

// A missing local name becomes "N/A" and a missing RSSI becomes 0.
ScanResult scan_result(const std::string& id, const gw::PeripheralProperties& props) {
  ScanResult r;
  r.id = id;
  r.name = props.local_name.value_or("N/A");
  for (const auto& u : props.services) r.service_uuids.push_back(u.to_string());
  r.rssi = props.rssi.value_or(0);
  return r;
}

asio::awaitable<void> report_discovery(const Adapter& adapter, const gw::PeripheralId& id) {
  // Checked per event, since a scan may stop between events; this skips the backend lookup when
  // nobody would receive the result.
  if (!DEVICE_DISCOVERED_CALLBACK().is_set() || !is_scanning()) co_return;
  auto peripheral = co_await adapter.peripheral(id);
  // A peripheral the adapter no longer knows is dropped without a log record.
  if (!peripheral) co_return;
  const auto props = peripheral->properties();
  const auto filter = service_uuid_filter();
  const std::string device_id = address_text(id.address);
  // An empty filter reports every device. Otherwise matches is true when any advertised service
  // equals any filter entry, and once an id is in the matched set, its later updates are reported
  // even when they advertise none of the filtered services.
  if (!filter.empty()) {
    bool matches = false;
    for (const auto& f : filter) {
      for (const auto& s : props.services) matches = matches || f == s;
    }
    if (!note_matched_device(device_id, matches)) co_return;
  }
  DEVICE_DISCOVERED_CALLBACK().fire(scan_result(device_id, props));
}

asio::awaitable<void> report_manufacturer_data(const Adapter& adapter,
                                               const gw::event::ManufacturerDataAdvertisement& e) {
  // Logged before the slot and scan checks, so every such advertisement reaches the log even
  // outside a scan.
  SOLVANE_LOG(Level::Debug, kTarget, "ManufacturerDataAdvertisement: {}, {}", e.id.debug(),
              gw::debug(gw::CentralEvent{e}));
  if (!MANUFACTURER_DATA_CALLBACK().is_set() || !is_scanning()) co_return;
  auto peripheral = co_await adapter.peripheral(e.id);
  if (!peripheral) co_return;
  const auto props = peripheral->properties();
  auto record = scan_result(address_text(e.id.address), props);
  SOLVANE_LOG(Level::Debug, kTarget, "Device address: \"{}\", name: {}, RSSI: {}, services: [{}]",
              record.id, props.local_name ? "Some(\"" + *props.local_name + "\")" : "None",
              record.rssi, uuid_list_text(props.services));
  MANUFACTURER_DATA_CALLBACK().fire(std::move(record));
}

// Runs until the adapter's event stream ends; reports only to the log and
// the callback slots.
asio::awaitable<void> central_event_listener(Adapter adapter, gw::EventStream events) {
  SOLVANE_LOG(Level::Info, kTarget, "Starting central event listener...");
  SOLVANE_LOG(Level::Info, kTarget, "Initializing central event listener...");
  SOLVANE_LOG(Level::Info, kTarget, "central.events listener started.");
  // Event kinds not listed below are ignored.
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // Only a closed stream ends the loop; any other receive error is treated as lag and
      // receiving goes on.
      if (std::holds_alternative<solvane::runtime::BroadcastClosed>(next.error())) break;
      continue;  // events lost while this listener fell behind
    }
    const gw::CentralEvent& event = *next;
    if (auto* e = std::get_if<gw::event::DeviceDiscovered>(&event)) {
      // Discovered and updated events are handled alike, so a matched device may be reported many
      // times during one scan.
      co_await report_discovery(adapter, e->id);
    } else if (auto* e = std::get_if<gw::event::DeviceUpdated>(&event)) {
      co_await report_discovery(adapter, e->id);
    } else if (auto* e = std::get_if<gw::event::DeviceConnected>(&event)) {
      // Connected events are only logged here.
      SOLVANE_LOG(Level::Info, kTarget, "DeviceConnected: {}", e->id.debug());
    } else if (auto* e = std::get_if<gw::event::DeviceDisconnected>(&event)) {
      SOLVANE_LOG(Level::Info, kTarget, "DeviceDisconnected: {}", e->id.debug());
      // The device's waiting requests end now, not at their deadlines.
      LINK_LOST_CALLBACK().fire(e->id.address);
      // Sent whether or not the disconnect was asked for; after disconnect_peripheral this follows
      // its Disconnecting report.
      run_connection_state_callback(e->id.address, ConnectionState::Disconnected);
    } else if (auto* e = std::get_if<gw::event::ManufacturerDataAdvertisement>(&event)) {
      co_await report_manufacturer_data(adapter, *e);
    } else if (auto* e = std::get_if<gw::event::StateUpdate>(&event)) {
      SOLVANE_LOG(Level::Info, kTarget, "Central StateUpdate: {}", gw::debug(e->state));
      run_adapter_state_callback(e->state);
    }
  }
  SOLVANE_LOG(Level::Info, kTarget, "central.events stopped.");
}

}  // namespace

// Failure leaves the stored adapter as it was, because storing happens only after every check has
// passed.
asio::awaitable<std::expected<void, Error>> initialize_central_adapter() {
  SOLVANE_LOG(Level::Debug, kTarget, "Initializing central adapter...");
  auto manager = gw::bluetooth_manager();
  // No manager and an empty adapter list give the same message.
  if (!manager) co_return std::unexpected(Error::other("No Bluetooth adapters found."));
  SOLVANE_LOG(Level::Debug, kTarget, "Bluetooth manager: {}", manager->debug());
  auto adapters = co_await manager->adapters();
  if (!adapters) co_return std::unexpected(Error::from_backend(adapters.error()));
  SOLVANE_LOG(Level::Debug, kTarget, "Bluetooth adapters: {}", gw::debug(*adapters));
  if (adapters->empty()) co_return std::unexpected(Error::other("No Bluetooth adapters found."));
  // Only the first adapter is used; any others are logged at Debug.
  const Adapter& first = adapters->front();
  SOLVANE_LOG(Level::Info, kTarget, "Using adapter: \"{}\"", first.adapter_info());
  for (std::size_t i = 1; i < adapters->size(); ++i) {
    SOLVANE_LOG(Level::Debug, kTarget, "Other adapter: \"{}\"", (*adapters)[i].adapter_info());
  }
  // A later call replaces the stored adapter and spawns another listener; nothing here stops the
  // earlier listener, which keeps its own copy of the adapter.
  store_central_adapter(first);
  SOLVANE_LOG(Level::Info, kTarget, "Central adapter initialized.");
  // The listener's stream is opened here, before this operation ends, so
  // no event that follows the initialisation is missed.
  solvane::runtime::spawn(central_event_listener(first, first.events()));
  co_return std::expected<void, Error>{};
}

}  // namespace solvane::qx_ble_core
