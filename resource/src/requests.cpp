/*
 * Builds AudioResourceReq messages and sends them through the exchange helpers.
 * send_audio_resource_request frames, asks and extracts the response in that order.
 * finish_audio_upload reuses it under the short timeout and judges the answer's state.
 * build_audio_window_request only frames the commit and leaves sending to the caller.
 */
#include "requests.hpp"

#include <fmt/format.h>

#include <utility>

#include "exchange.hpp"
#include "solvane/proto/enum_text.hpp"

namespace solvane::resource {

asio::awaitable<AudioResult<proto::AudioResourceResp>> send_audio_resource_request(
    const DevicePort& port, std::string device_id, proto::AudioResourceReq request,
    engine::RequestDuration timeout) {
  proto::AppBt message;
  message.audio_resource = std::move(request);
  auto command = frame_for_bt(std::move(message));
  // A framing error ends the call here, before anything is written to the port.
  if (!command) co_return std::unexpected(std::move(command.error()));
  co_return resource_response(co_await ask_bt(port, device_id, std::move(*command), timeout));
}

asio::awaitable<AudioResult<proto::AudioResourceResp>> finish_audio_upload(
    const DevicePort& port, std::string device_id, std::uint32_t resource_id,
    std::int32_t resource_type) {
  proto::AudioResourceReq request;
  request.cmd = cmd::UPLOAD_FINISH;
  request.type = resource_type;
  request.resource_id = resource_id;
  auto answer = co_await send_audio_resource_request(port, std::move(device_id), std::move(request),
                                                     kShortTimeout);
  // A failed request is returned unchanged; only a successful answer is judged, and its state is
  // named by its enum text.
  if (answer && answer->state != state::COMPLETED) {
    co_return std::unexpected(
        AudioUploadError{AudioUploadError::UnexpectedTransferState{fmt::to_string(
            proto::enum_text(proto::ResourceTransferState::descriptor(), answer->state))}});
  }
  co_return answer;
}

std::expected<engine::FrameCommand, engine::PayloadTooLarge> build_audio_window_request(
    std::uint32_t session_id, std::uint32_t resource_id, std::int32_t type,
    proto::OtaWindow window) {
  proto::AppBt message;
  auto& req = message.audio_resource.emplace();
  req.cmd = proto::ResourceCmd::UPLOAD_WINDOW_COMMIT;
  req.type = type;
  req.resource_id = resource_id;
  req.session_id = session_id;
  req.window = std::move(window);
  // Unlike frame_for_bt, this returns the engine's PayloadTooLarge unwrapped.
  return engine::build_bt_request(std::move(message));
}

}  // namespace solvane::resource
