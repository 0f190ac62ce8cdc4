/*
 * Builds sleep-record requests for the MCU: open, chunked read, remove and sync-complete, each set
 * as the one operation of a sleep_record body. Remove and sync-complete carry the record's size
 * and CRC32 alongside its id, filled by a shared template. get_record_chunk is the checked way to
 * read, while build_record_chunk_request frames whatever values it is given. The debug switch also
 * goes out in the MCU envelope.
 */
#include "solvane/engine/commands/record_commands.hpp"

#include <utility>

namespace solvane::engine::commands {
namespace {

// Record requests are a few dozen bytes: they always fit one frame.
template <class Operation>
FrameCommand record_request(Operation operation) {
  proto::AppMcu message;
  message.sleep_record.emplace().operation = std::move(operation);
  return *build_mcu_request(std::move(message));
}

template <class Operation>
Operation record_with_digest(std::uint32_t record_id, std::uint32_t file_size,
                             std::uint32_t content_crc32) {
  Operation operation;
  operation.record_id = record_id;
  operation.file_size = file_size;
  operation.content_crc32 = content_crc32;
  return operation;
}

}  // namespace

FrameCommand get_record(std::uint32_t record_id) {
  proto::RecordOpenReq open;
  open.record_id = record_id;
  return record_request(open);
}

FrameCommand build_record_chunk_request(std::uint32_t record_id, std::uint32_t offset,
                                        std::uint32_t length) {
  proto::RecordReadReq read;
  read.record_id = record_id;
  read.offset = offset;
  read.length = length;
  return record_request(std::move(read));
}

std::expected<FrameCommand, std::string> get_record_chunk(std::uint32_t record_id,
                                                          std::uint32_t offset,
                                                          std::uint32_t max_size) {
  // Zero is refused as an id here, though the unchecked builders accept it.
  if (record_id == 0) return std::unexpected("record_id must be greater than zero");
  // max_size becomes the read length; for example, 1024 passes while 0 or 1025 is rejected. The
  // offset is not checked against any size.
  if (max_size < 1 || max_size > 1024) return std::unexpected("max_size must be from 1 to 1024");
  return build_record_chunk_request(record_id, offset, max_size);
}

FrameCommand delete_record(std::uint32_t record_id, std::uint32_t file_size,
                           std::uint32_t content_crc32) {
  return record_request(
      record_with_digest<proto::RecordRemoveReq>(record_id, file_size, content_crc32));
}

FrameCommand confirm_record_sync_complete(std::uint32_t record_id, std::uint32_t file_size,
                                          std::uint32_t content_crc32) {
  return record_request(
      record_with_digest<proto::RecordSyncCompleteReq>(record_id, file_size, content_crc32));
}

FrameCommand debug_enabled(bool enabled) {
  proto::AppMcu message;
  message.debug_enabled.emplace().value = enabled;
  return *build_mcu_request(std::move(message));
}

}  // namespace solvane::engine::commands
