// Whole requests built from arguments: each takes the next message id, fills
// one body of a fresh envelope and frames it for its chip.
#pragma once

#include <cstdint>
#include <expected>

#include "solvane/engine/msg_builder.hpp"

namespace solvane::engine {

// A factory Bluetooth test request, sent to the BT chip directly, or to the
// MCU (which relays it) inside a FactoryTestReq that carries only this body.
FrameCommand build_factory_bt_request(proto::FactoryBtReq request, bool through_mcu);

// Reads `length` bytes at `offset` of a sleep record. The arguments are not
// checked here; get_record_chunk does that before calling.
FrameCommand build_record_chunk_request(std::uint32_t record_id, std::uint32_t offset,
                                        std::uint32_t length);

// Commits one window of an audio resource upload. The window's packet list
// comes from the caller, so an oversized one is refused rather than framed
// with a wrapped length.
std::expected<FrameCommand, PayloadTooLarge> build_audio_window_request(std::uint32_t session_id,
                                                                        std::uint32_t resource_id,
                                                                        std::int32_t type,
                                                                        proto::OtaWindow window);

}  // namespace solvane::engine
