// Device requests whose body the application gives as JSON text. A text the
// reader refuses takes no message id; the error is the reader's display text
// ("... at line {} column {}") or the frame builder's size refusal, and the
// Python layer raises either as ValueError.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "proto/msg_builder.hpp"

namespace solvane::engine {

// A FactoryBtReq, to the BT chip, or inside a FactoryTestReq to the MCU.
std::expected<FrameCommand, std::string> factory_bt_request_from_json(std::string_view json,
                                                                      bool through_mcu);

// An AudioResourceReq in the `audio_resource` body of an AppBt.
std::expected<FrameCommand, std::string> audio_resource_request_from_json(std::string_view json);

}  // namespace solvane::engine
