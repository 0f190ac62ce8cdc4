// Sleep-record commands that name a record, and the debug switch. Each takes
// the next message id only once its arguments have passed their checks.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "solvane/engine/msg_builder.hpp"

namespace solvane::engine::commands {

// Opens a record; record 0 is sent as asked.
FrameCommand get_record(std::uint32_t record_id);

// Reads `length` bytes at `offset` of a sleep record. The arguments are not
// checked here; get_record_chunk checks them first.
FrameCommand build_record_chunk_request(std::uint32_t record_id, std::uint32_t offset,
                                        std::uint32_t length);

// Reads up to `max_size` bytes at `offset`. Refuses record 0 ("record_id
// must be greater than zero") before a `max_size` outside 1..1024 ("max_size
// must be from 1 to 1024").
std::expected<FrameCommand, std::string> get_record_chunk(std::uint32_t record_id,
                                                          std::uint32_t offset,
                                                          std::uint32_t max_size);

FrameCommand delete_record(std::uint32_t record_id, std::uint32_t file_size,
                           std::uint32_t content_crc32);
FrameCommand confirm_record_sync_complete(std::uint32_t record_id, std::uint32_t file_size,
                                          std::uint32_t content_crc32);

// The body is present for false too: an absent field would mean "no change".
FrameCommand debug_enabled(bool enabled);

}  // namespace solvane::engine::commands
