// Small text helpers of the object-store client.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/proto/json/reader.hpp"
#include "solvane/proto/json/writer.hpp"
#include "solvane/proto/wire.hpp"

namespace solvane::upload {

// The bytes of `text`, for the codec's byte helpers: proto::wire::is_utf8
// checks UTF-8 and proto::json::append_base64 encodes standard base64 with
// "=" padding.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Code points of valid UTF-8 text (the caller checked it).
std::vector<std::uint32_t> code_points(std::string_view utf8);
using proto::json::append_utf8;

// Strict: canonical padding, no blanks, unused low bits zero; none otherwise.
std::optional<std::string> base64_decode(std::string_view text);

// Every byte but RFC 3986's unreserved characters and "/" as "%XX" (upper
// case), so that the text stays one path whatever it holds.
std::string percent_encode_path(std::string_view text);

}  // namespace solvane::upload
