// Device ids: a BLE address as six upper-case hexadecimal bytes joined by
// ":" (0A:1B:2C:3D:4E:5F), and the parse of such a text back into the
// backend's address.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "solvane/gattway/bdaddr.hpp"

namespace solvane::qx_ble_core {

using solvane::gattway::BDAddr;
using solvane::gattway::BDAddrParseError;
using solvane::gattway::ParseIntError;
using solvane::gattway::PeripheralId;

// Formats the address; the only way device ids are produced.
inline std::string address_text(const BDAddr& address) { return address.to_string(); }

// Accepts lower-case digits, a leading "+" and leading zeros per part, so a
// device id given by the application may differ in text from the one the
// callbacks receive.
inline std::expected<BDAddr, BDAddrParseError> parse_address(std::string_view text) {
  return BDAddr::parse(text);
}

}  // namespace solvane::qx_ble_core
