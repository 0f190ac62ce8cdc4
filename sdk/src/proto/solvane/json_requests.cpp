#include "proto/solvane/json_requests.hpp"

#include <utility>

#include "proto/solvane/requests.hpp"
#include "solvane/proto/json/message_readers.hpp"

namespace solvane::engine {

std::expected<FrameCommand, std::string> factory_bt_request_from_json(std::string_view json,
                                                                      bool through_mcu) {
  auto request = proto::json::factory_bt_req_from_json(json);
  if (!request) return std::unexpected(request.error().to_string());
  return build_factory_bt_request(std::move(*request), through_mcu);
}

std::expected<FrameCommand, std::string> audio_resource_request_from_json(std::string_view json) {
  auto request = proto::json::audio_resource_req_from_json(json);
  if (!request) return std::unexpected(request.error().to_string());
  proto::AppBt message;
  message.audio_resource = std::move(*request);
  // Window plans and data chunks come from the caller, so the body can
  // outgrow one frame; that is refused before an id is taken.
  auto command = build_bt_request(std::move(message));
  if (!command) return std::unexpected(command.error().message());
  return std::move(*command);
}

}  // namespace solvane::engine
