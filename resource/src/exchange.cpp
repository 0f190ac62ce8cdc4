/*
 * Adapts the engine's framing and request calls so their failures come back as AudioUploadError.
 * frame_for_bt wraps a framing error as RequestTooLarge, ask_bt wraps a failed request as Request,
 * and resource_response takes ask_bt's result as it stands and pulls out the AudioResourceResp.
 */
#include "exchange.hpp"

#include <utility>

namespace solvane::resource {

AudioResult<engine::FrameCommand> frame_for_bt(proto::AppBt message) {
  auto command = engine::build_bt_request(std::move(message));
  if (!command) {
    return std::unexpected(AudioUploadError{AudioUploadError::RequestTooLarge{command.error()}});
  }
  // The frame and its msg_id travel together, so ask_bt can wait for exactly this frame's answer.
  return std::move(*command);
}

asio::awaitable<AudioResult<proto::BtApp>> ask_bt(const DevicePort& port,
                                                  const std::string& device_id,
                                                  engine::FrameCommand command,
                                                  engine::RequestDuration timeout) {
  auto answer = co_await engine::request_bt(port.write, timeout, device_id,
                                            std::move(command.frame), command.msg_id);
  if (!answer) {
    co_return std::unexpected(
        AudioUploadError{AudioUploadError::Request{std::move(answer.error())}});
  }
  co_return std::move(*answer);
}

AudioResult<proto::AudioResourceResp> resource_response(AudioResult<proto::BtApp> answer) {
  // An earlier failure passes through unchanged, which lets callers feed ask_bt's result straight
  // in.
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!answer->audio_resource_resp) {
    return std::unexpected(AudioUploadError{AudioUploadError::MissingResponse{}});
  }
  return std::move(*answer->audio_resource_resp);
}

}  // namespace solvane::resource
