/*
 * Keeps one peripheral's state in a PeripheralShared that the Peripheral, its coroutines and the
 * platform callbacks share. Advertisements are merged into that state field by field, and events
 * go to the AdapterManager through a weak reference, so they are dropped once the manager is gone.
 * Connecting builds a BLEConnection that owns the platform device, session and handler
 * registrations, and then publishes it under device_lock. Disconnecting empties the service map
 * before dropping the connection, and BLEConnection's destructor undoes whatever a connection set
 * up.
 */
#include "winrt/peripheral.hpp"

#include <fmt/format.h>

#include "api/debug_text.hpp"
#include "hub/adapter_manager.hpp"
#include "solvane/log/log.hpp"
#include "solvane/support/utf8.hpp"

namespace solvane::gattway {
namespace {

constexpr const char* kTarget = "gattway::winrt::peripheral";
constexpr const char* kDeviceTarget = "gattway::winrt::ble::device";

void emit_from(const PeripheralShared& s, CentralEvent event) {
  if (auto manager = s.manager.lock()) {
    manager->emit(std::move(event));
  } else {
    SOLVANE_LOG(log::Level::Trace, kTarget,
                "Could not emit an event. AdapterManager has been dropped");
  }
}

// A local-name section as text without trailing NULs; none when the bytes
// are not UTF-8.
std::optional<std::string> section_name(const platform::Buffer& buffer) {
  // Trailing NULs are cut, so "AB\0\0" gives "AB" and an all-NUL section gives an empty string.
  // Callers ignore empty names.
  auto bytes = buffer_to_bytes(buffer);
  if (!bytes || !support::is_well_formed_utf8(*bytes)) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The section type sets the length of the leading id: 2, 4 or 16 bytes. Other types are skipped,
// as are sections shorter than their id. The rest of a section, possibly empty, is its payload. A
// later section with the same UUID overwrites an earlier one.
std::map<Uuid, Bytes> service_data_of(const std::vector<platform::DataSection>& sections) {
  std::map<Uuid, Bytes> out;
  for (const auto& section : sections) {
    std::size_t id_len;
    switch (section.data_type) {
      case 0x16: id_len = 2; break;
      case 0x20: id_len = 4; break;
      case 0x21: id_len = 16; break;
      default: continue;
    }
    auto bytes = buffer_to_bytes(section.data);
    if (!bytes || bytes->size() < id_len) continue;
    Uuid uuid;
    if (id_len == 16) {
      // Full 16-byte ids are copied in the order received.
      std::copy_n(bytes->begin(), 16, uuid.bytes.begin());
    } else {
      std::uint32_t id = 0;
      // Short ids are read least significant byte first, so bytes 0x0D 0x18 give 0x180D, which is
      // then widened by Uuid::from_short.
      for (std::size_t k = 0; k < id_len; ++k) id |= std::uint32_t{(*bytes)[k]} << (8 * k);
      uuid = Uuid::from_short(id);
    }
    out[uuid] = Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(id_len), bytes->end());
  }
  return out;
}

std::string token_debug(const std::optional<platform::EventToken>& token) {
  if (!token) return "None";
  return fmt::format("Some(EventRegistrationToken {{ value: {} }})", token->value);
}

}  // namespace

Peripheral::Peripheral(std::weak_ptr<AdapterManager> manager, BDAddr address,
                       const PlatformEntryPoints& platform, Timing timing)
    : shared_(std::make_shared<PeripheralShared>(std::move(manager), address, platform.statics,
                                                 timing)) {}

PeripheralId Peripheral::id() const { return PeripheralId{shared_->address}; }
BDAddr Peripheral::address() const { return shared_->address; }
bool Peripheral::is_connected() const { return shared_->connected.load(); }
std::uint16_t Peripheral::mtu() const { return shared_->mtu.load(); }
std::size_t Peripheral::device_lock_waiting() const { return shared_->device_lock.waiting(); }

// Every part of an advertisement is optional, and each part that is missing or unreadable leaves
// its stored field unchanged.
void update_from_advertisement(const Peripheral& peripheral,
                               const platform::AdvertisementReceivedEventArgs& args) {
  auto& s = *PeripheralShared::of(peripheral);
  const PeripheralId id = peripheral.id();
  auto advertisement = args.advertisement();
  if (advertisement && *advertisement) {
    const auto& adv = **advertisement;
    // advertisement_name always takes the latest non-empty name. local_name takes it only when
    // nothing is stored yet.
    if (auto name = adv.local_name(); name && !name->empty()) {
      s.advertisement_name.set(*name);
      s.local_name.update([&](auto& stored) {
        if (!stored) stored = *name;
      });
    }

    // Replaces the stored map wholesale and emits an event on every advertisement that carries any
    // entries, even if nothing changed. Entries with an unreadable buffer are left out, and for a
    // repeated company id the later entry wins.
    if (auto entries = adv.manufacturer_data(); entries && !entries->empty()) {
      std::map<std::uint16_t, Bytes> fresh;
      for (const auto& entry : *entries) {
        if (auto bytes = buffer_to_bytes(entry.data)) fresh[entry.company_id] = std::move(*bytes);
      }
      s.manufacturer_data.set(fresh);
      emit_from(s, event::ManufacturerDataAdvertisement{id, std::move(fresh)});
    }

    std::vector<platform::DataSection> sections;
    if (auto got = adv.data_sections()) sections = std::move(*got);
    std::optional<std::string> candidate;
    bool complete = false;
    bool has_service_data = false;
    // A 0x09 section sets the name and marks it complete. An 0x08 section counts only until a 0x09
    // section has been seen. Among sections of the same kind, the last wins. For example, 0x08
    // "Sen" followed by 0x09 "Sensor" gives "Sensor", complete.
    for (const auto& section : sections) {
      switch (section.data_type) {
        case 0x09:
          if (auto name = section_name(section.data); name && !name->empty()) {
            candidate = std::move(name);
            complete = true;
          }
          break;
        case 0x08:
          if (complete) break;
          if (auto name = section_name(section.data); name && !name->empty()) {
            candidate = std::move(name);
          }
          break;
        case 0x16:
        case 0x20:
        case 0x21: has_service_data = true; break;
        default: break;
      }
    }
    if (candidate) {
      const bool replaced = s.local_name.update([&](auto& stored) {
        // A complete name always replaces the stored one. Otherwise the candidate replaces it only
        // if nothing is stored or the candidate is longer. For example, a stored "Sensor" (6) is
        // kept against "Sens" (4), and then no DeviceUpdated is emitted.
        if (stored && !complete && stored->size() >= candidate->size()) return false;
        stored = *candidate;
        return true;
      });
      if (replaced) emit_from(s, event::DeviceUpdated{id});
    }
    // Replaced with the service data of this advertisement alone, and emitted every time.
    if (has_service_data) {
      auto fresh = service_data_of(sections);
      s.service_data.set(fresh);
      emit_from(s, event::ServiceDataAdvertisement{id, std::move(fresh)});
    }

    std::vector<Uuid> advertised;
    if (auto list = adv.service_uuids(); list && *list) {
      if (auto n = (*list)->size()) {
        for (std::uint32_t i = 0; i < *n; ++i) {
          if (auto g = (*list)->get_at(i)) advertised.push_back(guid_to_uuid(*g));
        }
      }
    }
    // Advertised UUIDs accumulate and are never removed here. The whole set is emitted only when
    // at least one UUID is new.
    auto all = s.advertised_services.update([&](auto& known) -> std::optional<std::vector<Uuid>> {
      bool added = false;
      for (const auto& u : advertised) added |= known.insert(u).second;
      if (!added) return std::nullopt;
      return std::vector<Uuid>(known.begin(), known.end());
    });
    if (all) emit_from(s, event::ServicesAdvertisement{id, std::move(*all)});
  }

  // Types other than Public and Random store an empty value, clearing an earlier one.
  if (auto type = args.bluetooth_address_type()) {
    std::optional<AddressType> value;
    if (*type == platform::AdvertisementAddressType::Public) value = AddressType::Public;
    if (*type == platform::AdvertisementAddressType::Random) value = AddressType::Random;
    s.address_type.set(value);
  }
  if (auto tx = args.transmit_power_level_in_dbm(); tx && *tx) s.tx_power_level.set(**tx);
  if (auto rssi = args.raw_signal_strength_in_dbm()) {
    // Stored on every advertisement, but RssiUpdate is emitted only for the first value or a
    // changed one.
    const bool changed = s.rssi.update([&](auto& stored) {
      const bool differs = !stored || *stored != *rssi;
      stored = *rssi;
      return differs;
    });
    if (changed) emit_from(s, event::RssiUpdate{id, *rssi});
  }
}

PeripheralProperties Peripheral::properties() const {
  const auto& s = *shared_;
  // Each field is read on its own, with no lock held across them.
  PeripheralProperties p;
  p.address_type = s.address_type.get();
  p.local_name = s.local_name.get();
  p.advertisement_name = s.advertisement_name.get();
  p.tx_power_level = s.tx_power_level.get();
  p.rssi = s.rssi.get();
  p.manufacturer_data = s.manufacturer_data.get();
  p.service_data = s.service_data.get();
  const auto services = s.advertised_services.get();
  p.services.assign(services.begin(), services.end());
  p.class_of_device = s.class_of_device.get();
  p.address = s.address;
  return p;
}

NotificationStream Peripheral::notifications() const { return shared_->notifications.subscribe(); }

// Built under services_mutex from the discovery map, so the set is empty before discovery and
// after disconnect. Only the low 8 bits of the platform property flags are kept. Unreadable
// properties leave the default bits.
std::set<Characteristic> Peripheral::characteristics() const {
  std::set<Characteristic> out;
  std::lock_guard lock(shared_->services_mutex);
  for (const auto& [service_uuid, service] : shared_->services) {
    for (const auto& [uuid, ch] : service.characteristics) {
      Characteristic c;
      c.uuid = uuid;
      c.service_uuid = service_uuid;
      if (auto props = ch.characteristic->characteristic_properties()) {
        c.properties.bits = static_cast<std::uint8_t>(*props & 0xFF);
      }
      for (const auto& [descriptor_uuid, d] : ch.descriptors) {
        c.descriptors.insert(Descriptor{descriptor_uuid, service_uuid, uuid});
      }
      out.insert(std::move(c));
    }
  }
  return out;
}

std::string Peripheral::to_string() const {
  std::vector<std::string> services;
  {
    // The lock is released before properties() and is_connected() are called.
    std::lock_guard lock(shared_->services_mutex);
    for (const auto& [uuid, service] : shared_->services) {
      std::vector<std::string> chars;
      for (const auto& [cu, ch] : service.characteristics) {
        std::vector<std::string> descs;
        for (const auto& [du, d] : ch.descriptors) {
          descs.push_back(fmt::format("{}: BLEDescriptor {{ characteristic: {}, descriptor: {} }}",
                                      du.to_string(),
                                      object_debug("GattCharacteristic", d.characteristic.get()),
                                      object_debug("GattDescriptor", d.descriptor.get())));
        }
        chars.push_back(fmt::format(
            "{}: BLECharacteristic {{ characteristic: {}, notify_token: {}, descriptors: {{{}}} }}",
            cu.to_string(), object_debug("GattCharacteristic", ch.characteristic.get()),
            token_debug(ch.notify_token), fmt::join(descs, ", ")));
      }
      services.push_back(fmt::format("{}: BLEService {{ uuid: {}, characteristics: {{{}}} }}",
                                     uuid.to_string(), uuid.to_string(), fmt::join(chars, ", ")));
    }
  }
  return fmt::format("{} properties: {}, services: {{{}}} {}", shared_->address.to_string(),
                     properties().debug(), fmt::join(services, ", "),
                     is_connected() ? " connected" : "");
}

namespace {

// The steps run in order: device from address, session, both handlers, link brought up, name
// taken, then the connection published. Only the publication holds device_lock.
asio::awaitable<Result<void>> connect_impl(std::shared_ptr<PeripheralShared> s) {
  const PeripheralId id{s->address};
  // Built first: on any failure below it is dropped, which removes the
  // registrations made so far and closes the device.
  auto connection = std::make_unique<BLEConnection>();

  auto device_op = s->statics.device_from_bluetooth_address_async(s->address.to_u64());
  // A failure to start the lookup and a null device are both reported as DeviceNotFound.
  if (!device_op) co_return std::unexpected(Error(Error::Kind::DeviceNotFound));
  auto device = co_await await_op(*device_op);
  if (!device || !*device) co_return std::unexpected(Error(Error::Kind::DeviceNotFound));
  connection->device = *device;

  auto device_id = connection->device->bluetooth_device_id();
  if (!device_id) co_return std::unexpected(platform_failure(device_id.error()));
  auto session_op = s->statics.session_from_device_id_async(*device_id);
  if (!session_op) co_return std::unexpected(Error(Error::Kind::DeviceNotFound));
  auto session = co_await await_op(*session_op);
  if (!session || !*session) co_return std::unexpected(Error(Error::Kind::DeviceNotFound));
  connection->session = *session;

  // The handlers hold the peripheral and the adapter weakly: a dropped
  // peripheral must not be kept alive by the platform's registrations.
  std::weak_ptr<PeripheralShared> weak = s;
  // Runs on a platform thread. Any status other than Connected, including an unreadable one,
  // clears connected and emits DeviceDisconnected. The services map and s->device are left for
  // disconnect to clear.
  auto status_token = connection->device->add_connection_status_changed(
      [weak, manager = s->manager,
       id](const std::shared_ptr<platform::BluetoothLEDevice>& sender) -> platform::Status {
        if (!sender) return {};
        auto status = sender->connection_status();
        const bool connected = status && *status == platform::ConnectionStatus::Connected;
        if (auto shared = weak.lock()) shared->connected = connected;
        if (!connected) {
          if (auto m = manager.lock()) m->emit(event::DeviceDisconnected{id});
        }
        SOLVANE_LOG(log::Level::Trace, kDeviceTarget, "connection status changed: {}", connected);
        return {};
      });
  if (!status_token)
    co_return std::unexpected(Error::other("Could not add connection status handler"));
  connection->connection_status_token = *status_token;

  // A session whose size cannot be read keeps the last known one.
  if (auto size = connection->session->max_pdu_size()) s->mtu = *size;
  // An unreadable size is returned to the platform as an error, and mtu keeps its value.
  auto pdu_token = connection->session->add_max_pdu_size_changed(
      [weak](const std::shared_ptr<platform::GattSession>& sender) -> platform::Status {
        if (!sender) return {};
        auto size = sender->max_pdu_size();
        if (!size) return std::unexpected(size.error());
        if (auto shared = weak.lock()) shared->mtu = *size;
        return {};
      });
  if (!pdu_token)
    co_return std::unexpected(Error::other("Could not add max pdu size changed handler"));
  connection->max_pdu_size_token = *pdu_token;

  auto status = connection->device->connection_status();
  if (!status) co_return std::unexpected(platform_failure(status.error()));
  if (*status != platform::ConnectionStatus::Connected) {
    // An uncached service query makes the platform bring the link up.
    auto op = connection->device->get_gatt_services_async(platform::BluetoothCacheMode::Uncached);
    if (!op) co_return std::unexpected(platform_failure(op.error()));
    auto result = co_await await_op(*op);
    if (!result) co_return std::unexpected(platform_failure(result.error()));
    if (!*result) co_return std::unexpected(Error(Error::Kind::DeviceNotFound));
    auto query_status = (*result)->status();
    if (!query_status) co_return std::unexpected(Error(Error::Kind::DeviceNotFound));
    // A query status that gattcomm_to_result rejects fails the connect, and the partly built
    // connection is dropped.
    if (auto ok = gattcomm_to_result(*query_status); !ok) co_return std::unexpected(ok.error());
  }
  // The device's own non-empty name overwrites local_name unconditionally.
  if (auto name = connection->device->name(); name && !name->empty()) s->local_name.set(*name);

  auto guard = co_await s->device_lock.lock();
  // Assignment drops any earlier connection held in s->device, which removes that connection's
  // handlers. connected is set here even if the status handler has already set it.
  s->device = std::move(connection);
  s->connected = true;
  emit_from(*s, event::DeviceConnected{id});
  co_return Result<void>{};
}

asio::awaitable<Result<void>> refuse_br_edr() {
  co_return std::unexpected(
      Error::not_supported("GATT over BR/EDR is not supported by this platform"));
}

// Runs and emits DeviceDisconnected even when no connection exists.
asio::awaitable<Result<void>> disconnect_impl(std::shared_ptr<PeripheralShared> s) {
  auto guard = co_await s->device_lock.lock();
  // Emptied under the device lock: a discovery holding the lock would
  // otherwise refill the map of a peripheral that is already disconnected.
  std::map<Uuid, BLEService> dropped;
  {
    std::lock_guard lock(s->services_mutex);
    dropped.swap(s->services);
  }
  dropped.clear();  // ends the value-changed registrations
  // Services are cleared first, so their value-changed registrations are removed while the device
  // is still open. This reset then destroys the BLEConnection.
  s->device.reset();
  s->connected = false;
  emit_from(*s, event::DeviceDisconnected{PeripheralId{s->address}});
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> Peripheral::connect() const { return connect_impl(shared_); }

asio::awaitable<Result<void>> Peripheral::connect_with_transport(GattTransport transport) const {
  // Every transport other than BrEdr connects over LE.
  return transport == GattTransport::BrEdr ? refuse_br_edr() : connect_impl(shared_);
}

asio::awaitable<Result<void>> Peripheral::disconnect() const { return disconnect_impl(shared_); }

// Undoes a connection in order: the size handler, then the status handler, then each service
// closed, then the device closed. Each step runs only if what it needs is present, so a connect
// that failed partway undoes only what it made. Failures are only logged at Debug.
BLEConnection::~BLEConnection() {
  if (session && max_pdu_size_token) {
    if (auto r = session->remove_max_pdu_size_changed(*max_pdu_size_token); !r) {
      SOLVANE_LOG(log::Level::Debug, kDeviceTarget, "Drop: remove_max_pdu_size_changed {}",
                  platform_debug(r.error()));
    }
  }
  if (device && connection_status_token) {
    if (auto r = device->remove_connection_status_changed(*connection_status_token); !r) {
      SOLVANE_LOG(log::Level::Debug, kDeviceTarget, "Drop:remove_connection_status_changed {}",
                  platform_debug(r.error()));
    }
  }
  for (const auto& service : services) {
    if (auto r = service->close(); !r) {
      SOLVANE_LOG(log::Level::Debug, kDeviceTarget, "Drop:remove_gatt_Service {}",
                  platform_debug(r.error()));
    }
  }
  if (device) {
    if (auto r = device->close(); !r) {
      SOLVANE_LOG(log::Level::Debug, kDeviceTarget, "Drop:close {}", platform_debug(r.error()));
    }
  }
}

}  // namespace solvane::gattway
