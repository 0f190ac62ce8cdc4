// Message ids and the frame builders that turn a request envelope into a
// frame for the MCU or the BT chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "solvane/engine/frame.hpp"
#include "solvane/proto/generated_codec.hpp"

namespace solvane::engine {

// The (message id, frame) pair every builder returns.
struct FrameCommand {
  std::uint32_t msg_id = 0;
  Bytes frame;
  bool operator==(const FrameCommand&) const = default;
};

// Takes the next id of one process-wide counter for every device and both
// chips. Starts at 1 and wraps from 4294967295 to 0.
std::uint32_t next_msg_id();

// Frames an envelope whose msg_id is already set. The payload must fit one
// frame; build_mcu_request/build_bt_request check that first.
FrameCommand build_mcu_frame(proto::AppMcu message);
FrameCommand build_bt_frame(proto::AppBt message);

// A request whose payload cannot be framed: the 16-bit length would wrap.
// Nothing was written; the one text for it wherever it is reported.
struct PayloadTooLarge {
  std::size_t bytes;
  // "request too large for one frame: {} bytes of payload, the limit is 65535"
  std::string message() const;
};

// Checks that the envelope fits one frame, then takes the next message id,
// sets it and frames the envelope. A request that does not fit takes no id.
std::expected<FrameCommand, PayloadTooLarge> build_mcu_request(proto::AppMcu message);
std::expected<FrameCommand, PayloadTooLarge> build_bt_request(proto::AppBt message);

}  // namespace solvane::engine
