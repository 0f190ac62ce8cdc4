// Small text helpers of the object-store client.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace solvane::upload {

// The bytes of `text`, for the byte helpers (UTF-8 checks, base64).
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every byte but RFC 3986's unreserved characters and "/" as "%XX" (upper
// case), so that the text stays one path whatever it holds.
std::string percent_encode_path(std::string_view text);

}  // namespace solvane::upload
