// BT-chip commands for stored resources: catalog pages and the steps of a
// UI-resource transfer that the application drives itself.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "solvane/engine/msg_builder.hpp"

namespace solvane::engine::commands {

// Catalog pages; `limit` is sent as given (the device caps it).
FrameCommand get_audio_list_page(std::uint32_t offset, std::uint32_t limit,
                                 std::uint32_t expected_version);
FrameCommand get_ui_resource_list_page(std::uint32_t offset, std::uint32_t limit,
                                       std::uint32_t expected_version);

// The transfer steps refuse a resource type outside IMAGE(1) to THEME(4)
// before anything is built, and a body that outgrows one frame (a large
// packet list or data chunk) before an id is taken.
std::expected<FrameCommand, std::string> ui_resource_window_begin(
    std::uint32_t session_id, std::uint32_t resource_id, std::int32_t resource_type,
    std::uint32_t window_id, std::uint32_t start_offset, std::vector<std::uint32_t> packet_lengths,
    std::uint32_t window_crc32, bool final_window);
std::expected<FrameCommand, std::string> ui_resource_packet(
    std::uint32_t session_id, std::uint32_t resource_id, std::int32_t resource_type,
    std::uint32_t window_id, std::uint32_t packet_index, std::uint32_t offset, proto::Bytes data);
// Unlike the firmware commit, this one sends the start offset it is given.
std::expected<FrameCommand, std::string> ui_resource_window_commit(
    std::uint32_t session_id, std::uint32_t resource_id, std::int32_t resource_type,
    std::uint32_t window_id, std::uint32_t start_offset, std::vector<std::uint32_t> packet_lengths,
    std::uint32_t window_crc32, bool final_window);
std::expected<FrameCommand, std::string> ui_resource_cancel(std::uint32_t session_id,
                                                            std::uint32_t resource_id,
                                                            std::int32_t resource_type);

}  // namespace solvane::engine::commands
