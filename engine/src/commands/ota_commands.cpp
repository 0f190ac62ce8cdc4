/*
 * Builds OTA request bodies for each step of a firmware update and wraps a finished body in the
 * MCU or BT envelope. All builders go through one helper that sets the command, the normalised
 * target and the session id. Windowed transfers use begin, packet and commit requests keyed by
 * session and window id; start, data, reboot, abort and status cover the rest. Only
 * build_ota_request frames, and unlike the other command files it passes the size error back to
 * the caller.
 */
#include "solvane/engine/commands/ota_commands.hpp"

#include <utility>

namespace solvane::engine::commands {
namespace {

using proto::OtaCmd;
using proto::OtaReq;

// session_id defaults to 0, which start, reboot, data and abort keep.
OtaReq request(std::int32_t cmd, std::int32_t target, std::uint32_t session_id = 0) {
  OtaReq req;
  req.cmd = cmd;
  req.target = ota_target(target);
  req.session_id = session_id;
  return req;
}

proto::OtaWindow window(std::uint32_t window_id, std::uint32_t start_offset,
                        std::vector<std::uint32_t> packet_lengths, std::uint32_t window_crc32,
                        bool final_window) {
  proto::OtaWindow w;
  w.window_id = window_id;
  w.start_offset = start_offset;
  w.packet_lengths = std::move(packet_lengths);
  w.window_crc32 = window_crc32;
  w.final_window = final_window;
  return w;
}

}  // namespace

std::int32_t ota_target(std::int32_t target) {
  // Any target other than the OLED MCU maps to 0, so an unknown target such as 7 is sent as 0
  // rather than rejected.
  return target == proto::OtaTarget::OTA_TARGET_OLED_MCU ? target : 0;
}

OtaReq ota_start(std::int32_t target, std::uint32_t file_size, std::string file_md5,
                 std::string file_sha256) {
  OtaReq req = request(OtaCmd::OTA_START, target);
  req.file_size = file_size;
  req.file_md5 = std::move(file_md5);
  req.file_sha256 = std::move(file_sha256);
  return req;
}

OtaReq ota_reboot(std::int32_t target) { return request(OtaCmd::OTA_REBOOT, target); }

OtaReq ota_data(std::int32_t target, std::uint32_t offset, proto::Bytes data, bool finished) {
  // cmd is 0 here; the request carries the chunk in its ota_data body instead.
  OtaReq req = request(0, target);
  auto& chunk = req.ota_data.emplace();
  chunk.offset = offset;
  chunk.data = std::move(data);
  chunk.finished = finished;
  return req;
}

// Abort and cancel send the same OTA_CANCEL command; abort leaves session_id at 0, while cancel
// names a session.
OtaReq ota_abort(std::int32_t target) { return request(OtaCmd::OTA_CANCEL, target); }

OtaReq ota_cancel(std::int32_t target, std::uint32_t session_id) {
  return request(OtaCmd::OTA_CANCEL, target, session_id);
}

OtaReq ota_window_begin(std::int32_t target, std::uint32_t session_id, std::uint32_t window_id,
                        std::uint32_t start_offset, std::vector<std::uint32_t> packet_lengths,
                        std::uint32_t window_crc32, bool final_window) {
  OtaReq req = request(OtaCmd::OTA_WINDOW_BEGIN, target, session_id);
  req.ota_window =
      window(window_id, start_offset, std::move(packet_lengths), window_crc32, final_window);
  return req;
}

OtaReq ota_packet(std::int32_t target, std::uint32_t session_id, std::uint32_t window_id,
                  std::uint32_t packet_index, std::uint32_t offset, proto::Bytes data) {
  // Like data chunks, packets carry cmd 0 and fill the ota_packet body.
  OtaReq req = request(0, target, session_id);
  auto& packet = req.ota_packet.emplace();
  packet.window_id = window_id;
  packet.packet_index = packet_index;
  packet.offset = offset;
  packet.data = std::move(data);
  return req;
}

OtaReq ota_window_commit(std::int32_t target, std::uint32_t session_id, std::uint32_t window_id,
                         std::vector<std::uint32_t> packet_lengths, std::uint32_t window_crc32,
                         bool final_window) {
  OtaReq req = request(OtaCmd::OTA_WINDOW_COMMIT, target, session_id);
  // The commit window always carries start_offset 0; only begin sends the caller's offset.
  req.ota_window = window(window_id, 0, std::move(packet_lengths), window_crc32, final_window);
  return req;
}

OtaReq ota_status(std::int32_t target, std::uint32_t session_id) {
  return request(OtaCmd::OTA_STATUS, target, session_id);
}

// Chip::Mcu selects the MCU envelope; every other chip value goes to the BT envelope.
std::expected<FrameCommand, PayloadTooLarge> build_ota_request(OtaReq request, Chip chip) {
  if (chip == Chip::Mcu) {
    proto::AppMcu message;
    message.ota_req = std::move(request);
    return build_mcu_request(std::move(message));
  }
  proto::AppBt message;
  message.ota_req = std::move(request);
  return build_bt_request(std::move(message));
}

}  // namespace solvane::engine::commands
