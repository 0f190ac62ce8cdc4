// Factory tests of the Bluetooth radio. Each command carries one FactoryBtReq,
// to the BT chip directly or, with `through_mcu`, relayed by the MCU.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "solvane/engine/msg_builder.hpp"

namespace solvane::engine::commands {

// A FactoryBtReq as it is, to the BT chip directly, or to the MCU (which
// relays it) inside a FactoryTestReq that carries only this body.
FrameCommand build_factory_bt_request(proto::FactoryBtReq request, bool through_mcu);

FrameCommand probe_factory_bt(bool through_mcu);
FrameCommand get_factory_bt_status(bool through_mcu);
FrameCommand enter_factory_bt_dut_mode(bool through_mcu);
FrameCommand exit_factory_bt_dut_mode(bool through_mcu);
FrameCommand stop_factory_bt_rf_test(bool through_mcu);

// Refuses a frequency other than LOW(1), MID(2) or HIGH(3).
std::expected<FrameCommand, std::string> set_factory_bt_frequency(std::int32_t frequency_point,
                                                                  bool through_mcu);
// Refuses an RF mode other than TX(1) or RX(2); the power level is sent as given.
std::expected<FrameCommand, std::string> start_factory_bt_rf_test(std::int32_t rf_mode,
                                                                  std::int32_t tx_power_level,
                                                                  bool through_mcu);

}  // namespace solvane::engine::commands
