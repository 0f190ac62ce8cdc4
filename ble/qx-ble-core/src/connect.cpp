#include "solvane/qx_ble_core/connect.hpp"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "solvane/log/log.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/support/utf8.hpp"

namespace solvane::qx_ble_core {
namespace {

namespace gw = solvane::gattway;
using solvane::log::Level;
constexpr const char* kTarget = "qx_ble_core::connect";

// Decodes UTF-8, putting U+FFFD for each byte that does not start a valid
// sequence.
std::string utf8_lossy(const gw::Bytes& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  while (!text.empty()) {
    const support::Utf8Scalar c = support::utf8_scalar_at(text);
    out.append(c.valid ? text.substr(0, c.length) : std::string_view("\xEF\xBF\xBD"));
    text.remove_prefix(c.length);
  }
  return out;
}

// One notification task per address, so each value reaches the frame
// reader once. A connect of a peripheral whose task runs keeps that task;
// a connect of a newer peripheral of the address (the adapter dropped the
// earlier one at a link loss) retires the earlier task before it opens its
// own stream: the retired task delivers nothing more, even what its
// peripheral's registrations may still bring.
struct NotificationRoute {
  Peripheral peripheral;
  solvane::runtime::TaskHandle task;
  std::shared_ptr<std::atomic<bool>> retired;
};
struct NotificationRoutes {
  std::mutex mutex;
  std::map<BDAddr, NotificationRoute> routes;
};
NotificationRoutes& notification_routes() {
  static auto* routes = new NotificationRoutes();  // never destroyed
  return *routes;
}

void retire(NotificationRoute& route) {
  route.retired->store(true);
  route.task.cancel();
}

// Whether a task routes this peripheral's notifications already; retires a
// task of an earlier peripheral of the address.
bool routed_already(const Peripheral& peripheral) {
  auto& r = notification_routes();
  std::optional<NotificationRoute> earlier;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.routes.find(peripheral.address());
    if (it == r.routes.end()) return false;
    if (it->second.peripheral == peripheral) return true;
    earlier = std::move(it->second);
    r.routes.erase(it);
  }
  retire(*earlier);
  return false;
}

void start_notification_task(const Peripheral& peripheral, gw::NotificationStream stream) {
  auto& r = notification_routes();
  std::optional<NotificationRoute> earlier;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.routes.find(peripheral.address());
    // Another connect of this peripheral started its task meanwhile.
    if (it != r.routes.end() && it->second.peripheral == peripheral) return;
    if (it != r.routes.end()) {
      earlier = std::move(it->second);
      r.routes.erase(it);
    }
    auto retired = std::make_shared<std::atomic<bool>>(false);
    auto task = solvane::runtime::spawn(
        notification_task(peripheral, service_list(), std::move(stream), retired));
    r.routes.insert_or_assign(peripheral.address(),
                              NotificationRoute{peripheral, std::move(task), std::move(retired)});
  }
  if (earlier) retire(*earlier);
}

bool in_services(const std::vector<Uuid>& services, const Uuid& uuid) {
  for (const auto& s : services) {
    if (s == uuid) return true;
  }
  return false;
}

}  // namespace

const Uuid& battery_level_uuid() {
  static const Uuid uuid = Uuid::from_short(0x2A19);
  return uuid;
}

std::optional<gw::Characteristic> find_characteristic(const Peripheral& peripheral,
                                                      const Uuid& uuid) {
  for (const auto& c : peripheral.characteristics()) {
    if (c.uuid == uuid) return c;
  }
  return std::nullopt;
}

asio::awaitable<std::string> read_characteristic_string(const Peripheral& peripheral,
                                                        const Uuid& uuid) {
  auto c = find_characteristic(peripheral, uuid);
  if (!c) co_return std::string();
  auto value = co_await peripheral.read(*c);
  if (!value) co_return std::string();
  co_return utf8_lossy(*value);
}

asio::awaitable<BLEDeviceInfo> read_device_info(const Peripheral& peripheral) {
  BLEDeviceInfo info;
  info.manufacturer = co_await read_characteristic_string(peripheral, Uuid::from_short(0x2A29));
  info.model = co_await read_characteristic_string(peripheral, Uuid::from_short(0x2A24));
  info.serial = co_await read_characteristic_string(peripheral, Uuid::from_short(0x2A25));
  info.hardware = co_await read_characteristic_string(peripheral, Uuid::from_short(0x2A27));
  info.firmware = co_await read_characteristic_string(peripheral, Uuid::from_short(0x2A26));
  co_return info;
}

asio::awaitable<std::expected<BLEDeviceInfo, Error>> connect_peripheral(
    const Adapter& adapter, gw::PeripheralId id, gw::GattTransport transport) {
  auto found = co_await find_peripheral(adapter, id);
  if (!found) co_return std::unexpected(found.error());
  const Peripheral peripheral = *found;
  auto connected = co_await peripheral.connect_with_transport(transport);
  if (!connected) co_return std::unexpected(Error::from_backend(connected.error()));

  // From here the link is up: a failure ends it again rather than leave a
  // link that the application was told is down.
  auto fail = [&](Error error) -> asio::awaitable<std::expected<BLEDeviceInfo, Error>> {
    (void)co_await peripheral.disconnect();
    co_return std::unexpected(std::move(error));
  };
  SOLVANE_LOG(Level::Info, kTarget, "Discovering services...");
  auto discovered = co_await peripheral.discover_services();
  if (!discovered) co_return co_await fail(Error::from_backend(discovered.error()));

  const auto& services = service_list();
  std::optional<gw::Characteristic> rx;
  for (const auto& c : peripheral.characteristics()) {
    if (in_services(services, c.service_uuid) && c.properties.contains(gw::CharPropFlags::NOTIFY)) {
      rx = c;
      break;
    }
  }
  if (!rx) co_return co_await fail(Error::other("Notify characteristic not found"));
  SOLVANE_LOG(Level::Debug, kTarget, "RX Characteristic: {}", rx->debug());
  // The stream opens before the subscription, so the first values the
  // device sends are not lost before the notification task starts. A task
  // that routes this peripheral already goes on doing so.
  std::optional<gw::NotificationStream> stream;
  if (!routed_already(peripheral)) stream.emplace(peripheral.notifications());
  auto subscribed = co_await peripheral.subscribe(*rx);
  if (!subscribed) co_return co_await fail(Error::from_backend(subscribed.error()));
  SOLVANE_LOG(Level::Debug, kTarget, "Subscribed to RX characteristic.");

  if (auto battery = find_characteristic(peripheral, battery_level_uuid())) {
    if (auto s = co_await peripheral.subscribe(*battery); !s) {
      SOLVANE_LOG(Level::Error, kTarget, "Failed to subscribe to battery: {}", s.error().debug());
    }
    auto value = co_await peripheral.read(*battery);
    if (!value) {
      SOLVANE_LOG(Level::Error, kTarget, "Failed to read battery level: {}", value.error().debug());
    } else if (!value->empty()) {
      const std::uint8_t level = value->front();
      SOLVANE_LOG(Level::Info, kTarget, "Read battery level: {}", level);
      if (level < 101) run_battery_level_callback(peripheral.address(), level);
    }
  }

  auto info = co_await read_device_info(peripheral);
  SOLVANE_LOG(Level::Info, kTarget, "BLE Device info: {}", debug(info));
  if (stream) start_notification_task(peripheral, std::move(*stream));
  co_return info;
}

asio::awaitable<void> notification_task(Peripheral peripheral, std::vector<Uuid> services,
                                        gw::NotificationStream stream,
                                        std::shared_ptr<const std::atomic<bool>> retired) {
  const BDAddr address = peripheral.address();
  const std::string device_id = address_text(address);
  // The notify characteristics of the listed services, looked up once: the
  // peripheral's services do not change while this task's link lasts.
  std::set<Uuid> rx_uuids;
  for (const auto& c : peripheral.characteristics()) {
    if (in_services(services, c.service_uuid) && c.properties.contains(gw::CharPropFlags::NOTIFY)) {
      rx_uuids.insert(c.uuid);
    }
  }
  for (;;) {
    auto item = co_await stream.recv();
    if (retired->load()) co_return;
    if (!item) {
      if (std::holds_alternative<solvane::runtime::BroadcastClosed>(item.error())) co_return;
      // The channel kept the newest values; the frame reader finds its way
      // back at the next frame start.
      SOLVANE_LOG(Level::Warn, kTarget,
                  "Lost {} notifications while the notification task fell behind device={}",
                  std::get<solvane::runtime::BroadcastLagged>(item.error()).missed, device_id);
      continue;
    }
    gw::ValueNotification& n = *item;
    if (rx_uuids.contains(n.uuid)) {
      RECEIVED_DATA_CALLBACK().fire(device_id, std::move(n.value));
    } else if (n.uuid == battery_level_uuid() && !n.value.empty()) {
      SOLVANE_LOG(Level::Debug, kTarget, "battery level: {}", n.value.front());
      run_battery_level_callback(address, n.value.front());
    }
  }
}

asio::awaitable<std::expected<void, Error>> disconnect_peripheral(std::string_view device_id) {
  auto adapter = get_central_adapter();
  if (!adapter) {
    SOLVANE_LOG(Level::Error, kTarget, "No central adapter available.");
    co_return std::expected<void, Error>{};
  }
  auto address = parse_address(device_id);
  if (!address) {
    auto error = Error::from_backend(gw::Error::invalid_bdaddr(address.error()));
    SOLVANE_LOG(Level::Error, kTarget, "Failed to disconnect: {}", debug(error));
    co_return std::unexpected(std::move(error));
  }
  const gw::PeripheralId id{*address};
  SOLVANE_LOG(Level::Info, kTarget, "disconnect_ble, peripheral_id: {}", id.debug());
  run_connection_state_callback(*address, ConnectionState::Disconnecting);
  auto peripheral = co_await find_peripheral(*adapter, id);
  if (!peripheral) {
    SOLVANE_LOG(Level::Error, kTarget, "Failed to disconnect: {}", debug(peripheral.error()));
    co_return std::expected<void, Error>{};
  }
  if (auto done = co_await peripheral->disconnect(); !done) {
    SOLVANE_LOG(Level::Error, kTarget, "Failed to disconnect: {}",
                debug(Error::from_backend(done.error())));
  }
  co_return std::expected<void, Error>{};
}

}  // namespace solvane::qx_ble_core
