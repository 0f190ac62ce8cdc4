/*
 * Builds BT requests for UI-resource transfers and for paging the audio and UI-resource lists.
 * Every transfer step starts in transfer_step, which rejects a bad resource type. It may then gain
 * a window or packet body before send frames it in the BT envelope. send turns either kind of
 * failure into an error string. Window begin and commit share window_step and differ only in their
 * command, while list-page requests skip validation and are framed directly.
 */
#include "solvane/engine/commands/resource_commands.hpp"

#include <utility>

namespace solvane::engine::commands {
namespace {

using proto::ResourceCmd;
using proto::UiResourceReq;

// Shared by both list-page requests; offset, limit and expected_version are sent unchecked.
proto::ResourceListPageRequest page(std::uint32_t offset, std::uint32_t limit,
                                    std::uint32_t expected_version) {
  proto::ResourceListPageRequest request;
  request.offset = offset;
  request.limit = limit;
  request.expected_version = expected_version;
  return request;
}

// Fills the fields common to every transfer step; session and resource ids are passed through
// unchecked.
std::expected<UiResourceReq, std::string> transfer_step(std::int32_t cmd, std::uint32_t session_id,
                                                        std::uint32_t resource_id,
                                                        std::int32_t resource_type) {
  // UNSPECIFIED gets a message listing the valid types; any other value outside IMAGE to THEME
  // gets the generic one, so for example 9 yields "invalid UI resource type".
  if (resource_type == proto::UiResourceType::UI_RESOURCE_UNSPECIFIED) {
    return std::unexpected("UI resource type must be IMAGE(1), FONT(2), ANIMATION(3), or THEME(4)");
  }
  if (resource_type < proto::UiResourceType::UI_RESOURCE_IMAGE ||
      resource_type > proto::UiResourceType::UI_RESOURCE_THEME) {
    return std::unexpected("invalid UI resource type");
  }
  UiResourceReq request;
  request.cmd = cmd;
  request.type = resource_type;
  request.resource_id = resource_id;
  request.session_id = session_id;
  return request;
}

std::expected<FrameCommand, std::string> send(std::expected<UiResourceReq, std::string> request) {
  // An earlier validation error passes straight through, so the caller sees only the first
  // failure.
  if (!request) return std::unexpected(std::move(request.error()));
  proto::AppBt message;
  message.ui_resource = std::move(*request);
  auto command = build_bt_request(std::move(message));
  // The frame-size error is kept here because a packet's data body has no bound in this code; it
  // is returned as its message text.
  if (!command) return std::unexpected(command.error().message());
  return std::move(*command);
}

std::expected<FrameCommand, std::string> window_step(
    std::int32_t cmd, std::uint32_t session_id, std::uint32_t resource_id,
    std::int32_t resource_type, std::uint32_t window_id, std::uint32_t start_offset,
    std::vector<std::uint32_t> packet_lengths, std::uint32_t window_crc32, bool final_window) {
  auto request = transfer_step(cmd, session_id, resource_id, resource_type);
  // The window is attached only when validation succeeded; otherwise the error reaches send
  // unchanged.
  if (request) {
    auto& window = request->window.emplace();
    window.window_id = window_id;
    window.start_offset = start_offset;
    window.packet_lengths = std::move(packet_lengths);
    window.window_crc32 = window_crc32;
    window.final_window = final_window;
  }
  return send(std::move(request));
}

}  // namespace

FrameCommand get_audio_list_page(std::uint32_t offset, std::uint32_t limit,
                                 std::uint32_t expected_version) {
  proto::AppBt message;
  message.get_audio_list_page = page(offset, limit, expected_version);
  return *build_bt_request(std::move(message));  // three numbers: always fits
}

FrameCommand get_ui_resource_list_page(std::uint32_t offset, std::uint32_t limit,
                                       std::uint32_t expected_version) {
  proto::AppBt message;
  message.get_ui_resource_list_page = page(offset, limit, expected_version);
  return *build_bt_request(std::move(message));
}

std::expected<FrameCommand, std::string> ui_resource_window_begin(
    std::uint32_t session_id, std::uint32_t resource_id, std::int32_t resource_type,
    std::uint32_t window_id, std::uint32_t start_offset, std::vector<std::uint32_t> packet_lengths,
    std::uint32_t window_crc32, bool final_window) {
  return window_step(ResourceCmd::UPLOAD_WINDOW_BEGIN, session_id, resource_id, resource_type,
                     window_id, start_offset, std::move(packet_lengths), window_crc32,
                     final_window);
}

std::expected<FrameCommand, std::string> ui_resource_packet(
    std::uint32_t session_id, std::uint32_t resource_id, std::int32_t resource_type,
    std::uint32_t window_id, std::uint32_t packet_index, std::uint32_t offset, proto::Bytes data) {
  // Packets are sent with ResourceCmd::NONE and a filled packet body.
  auto request = transfer_step(ResourceCmd::NONE, session_id, resource_id, resource_type);
  if (request) {
    auto& packet = request->packet.emplace();
    packet.window_id = window_id;
    packet.packet_index = packet_index;
    packet.offset = offset;
    packet.data = std::move(data);
  }
  return send(std::move(request));
}

std::expected<FrameCommand, std::string> ui_resource_window_commit(
    std::uint32_t session_id, std::uint32_t resource_id, std::int32_t resource_type,
    std::uint32_t window_id, std::uint32_t start_offset, std::vector<std::uint32_t> packet_lengths,
    std::uint32_t window_crc32, bool final_window) {
  return window_step(ResourceCmd::UPLOAD_WINDOW_COMMIT, session_id, resource_id, resource_type,
                     window_id, start_offset, std::move(packet_lengths), window_crc32,
                     final_window);
}

std::expected<FrameCommand, std::string> ui_resource_cancel(std::uint32_t session_id,
                                                            std::uint32_t resource_id,
                                                            std::int32_t resource_type) {
  // Cancel carries neither a window nor a packet body.
  return send(transfer_step(ResourceCmd::UPLOAD_CANCEL, session_id, resource_id, resource_type));
}

}  // namespace solvane::engine::commands
