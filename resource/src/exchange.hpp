// The request step every resource operation shares: frame an envelope for
// the BT chip and wait for its answer through the request manager.
#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "solvane/engine/msg_builder.hpp"
#include "solvane/engine/request_manager.hpp"
#include "solvane/proto/messages.hpp"
#include "solvane/resource/device_port.hpp"
#include "solvane/resource/errors.hpp"

namespace solvane::resource {

inline constexpr engine::RequestDuration kStepTimeout{15, 0};
inline constexpr engine::RequestDuration kShortTimeout{5, 0};

// Takes the next message id and frames the envelope. A body that outgrows
// one frame (a long display name, a huge chunk) is refused here: framed, its
// 16-bit length would wrap and the device would read garbage.
AudioResult<engine::FrameCommand> frame_for_bt(proto::AppBt message);

// Writes the frame through the port and waits for the BT chip's answer
// with the frame's message id.
asio::awaitable<AudioResult<proto::BtApp>> ask_bt(const DevicePort& port,
                                                  const std::string& device_id,
                                                  engine::FrameCommand command,
                                                  engine::RequestDuration timeout);

// The answer's AudioResourceResp, or MissingResponse.
AudioResult<proto::AudioResourceResp> resource_response(AudioResult<proto::BtApp> answer);

}  // namespace solvane::resource
