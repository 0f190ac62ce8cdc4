// Base64 of the JSON reader's bytes fields: the standard alphabet, with the
// URL-safe alphabet tried on the whole text when the standard one stops at a
// "-" or "_". Padding may be full, partial or absent; bits left over after the
// last byte must be zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "solvane/proto/wire.hpp"

namespace solvane::proto::json::detail {

// Appends the decoded bytes to `out`. On failure returns false and sets
// `error` to the text the reader reports ("Invalid byte 45, offset 3." ...);
// `out` then holds a partial result.
bool decode_base64(std::string_view text, Bytes& out, std::string& error);

}  // namespace solvane::proto::json::detail
