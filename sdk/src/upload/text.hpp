// Small text helpers of the object-store client.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/proto/json/reader.hpp"

namespace solvane::upload {

bool is_valid_utf8(std::string_view text);

// Code points of valid UTF-8 text (the caller checked it).
std::vector<std::uint32_t> code_points(std::string_view utf8);
using proto::json::append_utf8;

// Standard base64 with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: canonical padding, no blanks, unused low bits zero; none otherwise.
std::optional<std::string> base64_decode(std::string_view text);

// Every byte but RFC 3986's unreserved characters and "/" as "%XX" (upper
// case), so that the text stays one path whatever it holds.
std::string percent_encode_path(std::string_view text);

}  // namespace solvane::upload
