// The sleep-record upload message between its protobuf encoding and its JSON
// text. Pure and synchronous; safe on any thread. A failure is the display
// text that the Python layer raises as ValueError.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "solvane/proto/wire.hpp"

namespace solvane::record {

// JSON text holding one object (white space around it only) to protobuf
// bytes; the error is the reader's "{message} at line {} column {}".
std::expected<proto::Bytes, std::string> encode_sleep_record_upload_protobuf(std::string_view json);

// Protobuf bytes to compact JSON text; the error is the decode error's text,
// or the writer's "Invalid variant {}" for an enum number without a name.
std::expected<std::string, std::string> decode_sleep_record_upload_protobuf(
    std::span<const std::uint8_t> bytes);

}  // namespace solvane::record
