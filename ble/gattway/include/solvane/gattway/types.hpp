// Value types of the backend: advertisement snapshots, central events,
// characteristics, notifications and scan filters, with their debug forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "solvane/gattway/bdaddr.hpp"
#include "solvane/gattway/uuid.hpp"

namespace solvane::gattway {

using Bytes = std::vector<std::uint8_t>;

// Random is 0 and Public 1, so each enumerator keeps its number whatever the order of declaration.
enum class AddressType : std::uint8_t { Random = 0, Public = 1 };
std::string debug(AddressType type);

// What is known of one peripheral. Every field but address may be absent or empty, because an
// advertisement may carry none of them.
struct PeripheralProperties {
  BDAddr address;
  std::optional<AddressType> address_type;
  std::optional<std::string> local_name;
  std::optional<std::string> advertisement_name;
  std::optional<std::int16_t> tx_power_level;
  std::optional<std::int16_t> rssi;
  // Keyed by the 16-bit company id. A map keeps one payload per id.
  std::map<std::uint16_t, Bytes> manufacturer_data;
  std::map<Uuid, Bytes> service_data;
  std::vector<Uuid> services;
  std::optional<std::uint32_t> class_of_device;  // never set by this backend
  std::string debug() const;
};

// The state reported for an adapter's radio. Unknown covers every state that is neither on nor
// off.
enum class CentralAdapterState : std::uint8_t { Unknown = 0, PoweredOn = 1, PoweredOff = 2 };
std::string debug(CentralAdapterState state);

// One variant struct per event, in the order of their indices.
namespace event {
struct DeviceDiscovered {
  PeripheralId id;
};
struct DeviceUpdated {
  PeripheralId id;
};
struct DeviceConnected {
  PeripheralId id;
};
struct DeviceDisconnected {
  PeripheralId id;
};
struct DeviceServicesModified {
  PeripheralId id;
};
struct ManufacturerDataAdvertisement {
  PeripheralId id;
  std::map<std::uint16_t, Bytes> manufacturer_data;
};
struct ServiceDataAdvertisement {
  PeripheralId id;
  std::map<Uuid, Bytes> service_data;
};
struct ServicesAdvertisement {
  PeripheralId id;
  std::vector<Uuid> services;
};
// The signal strength in dBm, as a signed value, so it may be negative.
struct RssiUpdate {
  PeripheralId id;
  std::int16_t rssi;
};
// The only event without a PeripheralId: it describes the adapter as a whole.
struct StateUpdate {
  CentralAdapterState state;
};
}  // namespace event

using CentralEvent =
    std::variant<event::DeviceDiscovered, event::DeviceUpdated, event::DeviceConnected,
                 event::DeviceDisconnected, event::DeviceServicesModified,
                 event::ManufacturerDataAdvertisement, event::ServiceDataAdvertisement,
                 event::ServicesAdvertisement, event::RssiUpdate, event::StateUpdate>;
// The debug text of whichever alternative the variant holds.
std::string debug(const CentralEvent& event);

// Shared with the module's enum of the same name.
enum class GattTransport : std::uint8_t { Le = 0, BrEdr = 1, Auto = 2 };

// The characteristic property bits in one byte. A wider property word from the platform keeps only
// its low byte here.
struct CharPropFlags {
  static constexpr std::uint8_t BROADCAST = 0x01;
  static constexpr std::uint8_t READ = 0x02;
  static constexpr std::uint8_t WRITE_WITHOUT_RESPONSE = 0x04;
  static constexpr std::uint8_t WRITE = 0x08;
  static constexpr std::uint8_t NOTIFY = 0x10;
  static constexpr std::uint8_t INDICATE = 0x20;
  static constexpr std::uint8_t AUTHENTICATED_SIGNED_WRITES = 0x40;
  static constexpr std::uint8_t EXTENDED_PROPERTIES = 0x80;

  std::uint8_t bits = 0;
  // True only when every bit of flag is set. For example, with bits 0x12, contains(NOTIFY) is true
  // but contains(NOTIFY | INDICATE), that is 0x30, is false. contains(0) is always true.
  bool contains(std::uint8_t flag) const { return (bits & flag) == flag; }
  auto operator<=>(const CharPropFlags&) const = default;
  std::string debug() const;
};

// A descriptor is identified by its own UUID together with its service and characteristic. The
// defaulted ordering compares them in member order, and std::set<Descriptor> sorts by that.
struct Descriptor {
  Uuid uuid;
  Uuid service_uuid;
  Uuid characteristic_uuid;
  auto operator<=>(const Descriptor&) const = default;
  std::string debug() const;
};

// Equality and ordering go member by member and include properties and the descriptor set. So two
// characteristics that share UUIDs but differ in descriptors are distinct entries in a std::set.
struct Characteristic {
  Uuid uuid;
  Uuid service_uuid;
  CharPropFlags properties;
  std::set<Descriptor> descriptors;
  auto operator<=>(const Characteristic&) const = default;
  bool operator==(const Characteristic&) const = default;
  std::string debug() const;
};

enum class WriteType : std::uint8_t { WithResponse = 0, WithoutResponse = 1 };
std::string debug(WriteType type);

// The characteristic is named by its UUID and its service's UUID alone. The type has equality but
// no ordering.
struct ValueNotification {
  Uuid uuid;
  Uuid service_uuid;
  Bytes value;
  bool operator==(const ValueNotification&) const = default;
};

// Empty means every advertisement passes.
struct ScanFilter {
  // When the list is not empty, an advertisement has to name every UUID in it.
  std::vector<Uuid> services;
};

}  // namespace solvane::gattway
