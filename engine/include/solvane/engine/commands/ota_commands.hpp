// Firmware-update commands. The same OtaReq goes to the MCU in AppMcu or to
// the BT chip in AppBt; the application drives the transfer and keeps its
// session, window and packet numbers, so nothing here is checked against
// the device's limits.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "solvane/engine/msg_builder.hpp"

namespace solvane::engine::commands {

enum class Chip { Mcu, Bt };

// The one named target is 1; any other value is sent as 0 so that the
// device never sees a target without a name.
std::int32_t ota_target(std::int32_t target);

// OtaReq bodies; each applies ota_target.
proto::OtaReq ota_start(std::int32_t target, std::uint32_t file_size, std::string file_md5,
                        std::string file_sha256);
proto::OtaReq ota_reboot(std::int32_t target);
proto::OtaReq ota_data(std::int32_t target, std::uint32_t offset, proto::Bytes data, bool finished);
proto::OtaReq ota_abort(std::int32_t target);
proto::OtaReq ota_cancel(std::int32_t target, std::uint32_t session_id);
proto::OtaReq ota_window_begin(std::int32_t target, std::uint32_t session_id,
                               std::uint32_t window_id, std::uint32_t start_offset,
                               std::vector<std::uint32_t> packet_lengths,
                               std::uint32_t window_crc32, bool final_window);
proto::OtaReq ota_packet(std::int32_t target, std::uint32_t session_id, std::uint32_t window_id,
                         std::uint32_t packet_index, std::uint32_t offset, proto::Bytes data);
// A commit always names start offset 0: the device knows where its window began.
proto::OtaReq ota_window_commit(std::int32_t target, std::uint32_t session_id,
                                std::uint32_t window_id, std::vector<std::uint32_t> packet_lengths,
                                std::uint32_t window_crc32, bool final_window);
proto::OtaReq ota_status(std::int32_t target, std::uint32_t session_id);

// Frames the request for one chip. Data chunks and packet lists come from the
// caller, so a body that outgrows one frame is refused before an id is taken.
std::expected<FrameCommand, PayloadTooLarge> build_ota_request(proto::OtaReq request, Chip chip);

}  // namespace solvane::engine::commands
