// Enum values as log records and error texts show them, named from the
// schema's tables.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "solvane/proto/descriptor.hpp"

namespace solvane::proto {

// The text of an enum value: its schema name; 0, in an enum that names no 0,
// "NONE" (the field's default: nothing set); any other number in signed
// decimal. Formatted in place, so a log line builds no name string first.
struct EnumText {
  std::string_view name;  // empty: the number is written
  std::int32_t number;
};

inline EnumText enum_text(const EnumDesc& values, std::int32_t number) {
  if (const std::string_view* name = values.find(number)) return {*name, number};
  return {number == 0 ? std::string_view("NONE") : std::string_view(), number};
}

}  // namespace solvane::proto

template <>
struct fmt::formatter<solvane::proto::EnumText> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const solvane::proto::EnumText& text, FormatContext& ctx) const {
    if (!text.name.empty()) return fmt::formatter<std::string_view>::format(text.name, ctx);
    return fmt::format_to(ctx.out(), "{}", text.number);
  }
};
