// Byte vectors written as hex text in tests: "08 05 1A 02" (anything that is
// not a hex digit separates nothing and is skipped).
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/proto/wire.hpp"

namespace solvane::testing {

inline proto::Bytes hex(std::string_view text) {
  proto::Bytes out;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace solvane::testing
