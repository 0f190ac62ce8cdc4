// One AudioResourceReq to the BT chip and its AudioResourceResp, the finish
// step that closes an upload, and the commit of an upload's window. Run
// inside an operation's task on the shared runtime; the message id comes
// from the engine's atomic counter.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>

#include "solvane/engine/msg_builder.hpp"
#include "solvane/engine/request_manager.hpp"
#include "solvane/proto/messages.hpp"
#include "solvane/resource/device_port.hpp"
#include "solvane/resource/errors.hpp"

namespace solvane::resource {

// Takes the next message id, frames the request for the BT chip and waits
// for the answer under `timeout` (write and answer). The state of the
// answer is not judged here.
asio::awaitable<AudioResult<proto::AudioResourceResp>> send_audio_resource_request(
    const DevicePort& port, std::string device_id, proto::AudioResourceReq request,
    engine::RequestDuration timeout);

// UPLOAD_FINISH with the type and resource id only, 5 s; any answer state
// other than COMPLETED is UnexpectedTransferState.
asio::awaitable<AudioResult<proto::AudioResourceResp>> finish_audio_upload(
    const DevicePort& port, std::string device_id, std::uint32_t resource_id,
    std::int32_t resource_type);

// UPLOAD_WINDOW_COMMIT of one window. The window's packet list comes from
// the caller, so an oversized one is refused rather than framed with a
// wrapped length.
std::expected<engine::FrameCommand, engine::PayloadTooLarge> build_audio_window_request(
    std::uint32_t session_id, std::uint32_t resource_id, std::int32_t type,
    proto::OtaWindow window);

}  // namespace solvane::resource
