/*
 * Renders the public value types as debug text in struct-like or constructor-like forms, for
 * example "Name { field: value }" or "Name(value)". Helpers in the anonymous namespace format the
 * shared shapes: optionals as Some(...) or None, byte maps as {key: [bytes]} and UUID lists as
 * [...]. The property and event formatters combine these helpers, so a change to a helper changes
 * every form that uses it.
 */
#include "solvane/gattway/types.hpp"

#include <fmt/format.h>

#include "debug_text.hpp"

namespace solvane::gattway {
namespace {

template <class T, class F>
std::string optional_debug(const std::optional<T>& value, F show) {
  // show runs only when the optional holds a value, and it must return std::string so the result
  // joins the literals.
  return value ? "Some(" + show(*value) + ")" : "None";
}

std::string manufacturer_debug(const std::map<std::uint16_t, Bytes>& data) {
  std::vector<std::string> entries;
  // std::map iterates in ascending key order, so company ids print as decimals from smallest to
  // largest and equal maps give equal text.
  for (const auto& [company, bytes] : data) {
    entries.push_back(fmt::format("{}: {}", company, bytes_debug(bytes)));
  }
  // The pattern "{{{}}}" emits a literal opening brace, the joined entries and a closing brace,
  // for example "{76: [1, 2]}". An empty map gives "{}".
  return fmt::format("{{{}}}", fmt::join(entries, ", "));
}

std::string service_data_debug(const std::map<Uuid, Bytes>& data) {
  std::vector<std::string> entries;
  for (const auto& [uuid, bytes] : data) {
    entries.push_back(fmt::format("{}: {}", uuid.to_string(), bytes_debug(bytes)));
  }
  return fmt::format("{{{}}}", fmt::join(entries, ", "));
}

std::string uuids_debug(const std::vector<Uuid>& uuids) {
  std::vector<std::string> texts;
  for (const auto& u : uuids) texts.push_back(u.to_string());
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

}  // namespace

// Any value other than Public prints "Random".
std::string debug(AddressType type) { return type == AddressType::Public ? "Public" : "Random"; }

std::string debug(CentralAdapterState state) {
  switch (state) {
    case CentralAdapterState::Unknown: return "Unknown";
    case CentralAdapterState::PoweredOn: return "PoweredOn";
    case CentralAdapterState::PoweredOff: return "PoweredOff";
  }
  // Fallback for a value that matches none of the listed states.
  return "Unknown";
}

std::string debug(WriteType type) {
  return type == WriteType::WithResponse ? "WithResponse" : "WithoutResponse";
}

std::string PeripheralProperties::debug() const {
  // String fields are quoted and escaped, and numeric fields go through std::to_string, so they
  // print as plain decimal digits.
  auto text = [](const std::string& s) { return quoted(s); };
  auto number = [](auto n) { return std::to_string(n); };
  return fmt::format(
      "PeripheralProperties {{ address: {}, address_type: {}, local_name: {}, "
      "advertisement_name: {}, tx_power_level: {}, rssi: {}, manufacturer_data: {}, "
      "service_data: {}, services: {}, class: {} }}",
      address.to_string(),
      optional_debug(address_type, [](AddressType t) { return gattway::debug(t); }),
      optional_debug(local_name, text), optional_debug(advertisement_name, text),
      optional_debug(tx_power_level, number), optional_debug(rssi, number),
      manufacturer_debug(manufacturer_data), service_data_debug(service_data),
      uuids_debug(services), optional_debug(class_of_device, number));
}

std::string debug(const CentralEvent& event) {
  struct Visitor {
    std::string operator()(const event::DeviceDiscovered& e) const {
      return "DeviceDiscovered(" + e.id.debug() + ")";
    }
    std::string operator()(const event::DeviceUpdated& e) const {
      return "DeviceUpdated(" + e.id.debug() + ")";
    }
    std::string operator()(const event::DeviceConnected& e) const {
      return "DeviceConnected(" + e.id.debug() + ")";
    }
    std::string operator()(const event::DeviceDisconnected& e) const {
      return "DeviceDisconnected(" + e.id.debug() + ")";
    }
    std::string operator()(const event::DeviceServicesModified& e) const {
      return "DeviceServicesModified(" + e.id.debug() + ")";
    }
    std::string operator()(const event::ManufacturerDataAdvertisement& e) const {
      return fmt::format("ManufacturerDataAdvertisement {{ id: {}, manufacturer_data: {} }}",
                         e.id.debug(), manufacturer_debug(e.manufacturer_data));
    }
    std::string operator()(const event::ServiceDataAdvertisement& e) const {
      return fmt::format("ServiceDataAdvertisement {{ id: {}, service_data: {} }}", e.id.debug(),
                         service_data_debug(e.service_data));
    }
    std::string operator()(const event::ServicesAdvertisement& e) const {
      return fmt::format("ServicesAdvertisement {{ id: {}, services: {} }}", e.id.debug(),
                         uuids_debug(e.services));
    }
    std::string operator()(const event::RssiUpdate& e) const {
      // rssi is passed straight to fmt, which prints it with its default formatting.
      return fmt::format("RssiUpdate {{ id: {}, rssi: {} }}", e.id.debug(), e.rssi);
    }
    std::string operator()(const event::StateUpdate& e) const {
      return "StateUpdate(" + gattway::debug(e.state) + ")";
    }
  };
  // std::visit needs a Visitor overload for every CentralEvent alternative, so a new event type
  // without one fails to compile.
  return std::visit(Visitor{}, event);
}

std::string CharPropFlags::debug() const {
  static constexpr std::pair<std::uint8_t, const char*> names[] = {
      {BROADCAST, "BROADCAST"},
      {READ, "READ"},
      {WRITE_WITHOUT_RESPONSE, "WRITE_WITHOUT_RESPONSE"},
      {WRITE, "WRITE"},
      {NOTIFY, "NOTIFY"},
      {INDICATE, "INDICATE"},
      {AUTHENTICATED_SIGNED_WRITES, "AUTHENTICATED_SIGNED_WRITES"},
      {EXTENDED_PROPERTIES, "EXTENDED_PROPERTIES"},
  };
  // Zero is handled first because no names would match it. Otherwise the set bits are named in
  // table order and joined with " | ", so READ and NOTIFY give "CharPropFlags(READ | NOTIFY)".
  if (bits == 0) return "CharPropFlags(0x0)";
  std::vector<const char*> set;
  for (const auto& [bit, name] : names) {
    if (bits & bit) set.push_back(name);
  }
  return fmt::format("CharPropFlags({})", fmt::join(set, " | "));
}

std::string Descriptor::debug() const {
  return fmt::format("Descriptor {{ uuid: {}, service_uuid: {}, characteristic_uuid: {} }}",
                     uuid.to_string(), service_uuid.to_string(), characteristic_uuid.to_string());
}

std::string Characteristic::debug() const {
  std::vector<std::string> ds;
  for (const auto& d : descriptors) ds.push_back(d.debug());
  // Descriptors are joined with ", " and wrapped in braces, and an empty list prints as "{}".
  return fmt::format(
      "Characteristic {{ uuid: {}, service_uuid: {}, properties: {}, descriptors: {{{}}} }}",
      uuid.to_string(), service_uuid.to_string(), properties.debug(), fmt::join(ds, ", "));
}

}  // namespace solvane::gattway
