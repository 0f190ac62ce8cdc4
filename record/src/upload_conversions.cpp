/*
 * Converts a sleep record upload between JSON text and its protobuf encoding. Each direction goes
 * through the generated upload message: encoding parses JSON into it and then encodes it, while
 * decoding parses the bytes and then writes JSON. Any failing step returns its error as text, and
 * no partial result is returned.
 */
#include "solvane/record/upload_conversions.hpp"

#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/json/message_readers.hpp"
#include "solvane/proto/json/message_writers.hpp"

namespace solvane::record {

std::expected<proto::Bytes, std::string> encode_sleep_record_upload_protobuf(
    std::string_view json) {
  auto upload = proto::json::sleep_record_upload_from_json(json);
  // A JSON read error is turned into text with to_string, while the codec and writer errors below
  // use message().
  if (!upload) return std::unexpected(upload.error().to_string());
  return proto::encode_sleep_record_upload(*upload);
}

std::expected<std::string, std::string> decode_sleep_record_upload_protobuf(
    std::span<const std::uint8_t> bytes) {
  auto upload = proto::decode_sleep_record_upload(bytes);
  if (!upload) return std::unexpected(upload.error().message());
  std::string text;
  // The writer fills the caller's string in place, so the text is returned only when the writer
  // reports success.
  if (auto r = proto::json::sleep_record_upload_to_json(*upload, text); !r) {
    return std::unexpected(r.error().message());
  }
  return text;
}

}  // namespace solvane::record
