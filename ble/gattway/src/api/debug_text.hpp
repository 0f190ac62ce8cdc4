// Pieces of the debug forms that log records and error texts show.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace solvane::gattway {

// The text in double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted(std::string_view text);
// "[1, 2, 3]"
std::string bytes_debug(std::span<const std::uint8_t> bytes);
// "5s", "500ms", "1.5s", "20µs", "0ns"
std::string duration_debug(std::chrono::nanoseconds duration);

}  // namespace solvane::gattway
