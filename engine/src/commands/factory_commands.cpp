/*
 * Builds factory Bluetooth test requests, which can take either of two routes. They are wrapped in
 * the MCU envelope's factory_test body or placed directly in the BT envelope. Plain operations
 * carry only an op code. Setting the DUT frequency and starting an RF test first range-check their
 * arguments and return error text instead of a frame when the check fails.
 */
#include "solvane/engine/commands/factory_commands.hpp"

#include <utility>

namespace solvane::engine::commands {
namespace {

using proto::FactoryBtOp;

// Shared by the five argument-free operations; only op is set, every other request field stays at
// its default.
FrameCommand operation(std::int32_t op, bool through_mcu) {
  proto::FactoryBtReq request;
  request.op = op;
  return build_factory_bt_request(request, through_mcu);
}

}  // namespace

// The body is a few dozen bytes at most, so it always fits one frame.
FrameCommand build_factory_bt_request(proto::FactoryBtReq request, bool through_mcu) {
  // through_mcu picks the envelope: the same request body reaches the MCU nested one level deeper
  // under factory_test, or the BT envelope at top level.
  if (through_mcu) {
    proto::AppMcu message;
    message.factory_test.emplace().factory_bt_req = std::move(request);
    return *build_mcu_request(std::move(message));
  }
  proto::AppBt message;
  message.factory_bt_req = std::move(request);
  return *build_bt_request(std::move(message));
}

FrameCommand probe_factory_bt(bool through_mcu) {
  return operation(FactoryBtOp::PROBE, through_mcu);
}
FrameCommand get_factory_bt_status(bool through_mcu) {
  return operation(FactoryBtOp::GET_STATUS, through_mcu);
}
FrameCommand enter_factory_bt_dut_mode(bool through_mcu) {
  return operation(FactoryBtOp::ENTER_DUT_MODE, through_mcu);
}
FrameCommand exit_factory_bt_dut_mode(bool through_mcu) {
  return operation(FactoryBtOp::EXIT_DUT_MODE, through_mcu);
}
FrameCommand stop_factory_bt_rf_test(bool through_mcu) {
  return operation(FactoryBtOp::STOP_RF_TEST, through_mcu);
}

std::expected<FrameCommand, std::string> set_factory_bt_frequency(std::int32_t frequency_point,
                                                                  bool through_mcu) {
  // Only values from LOW to HIGH pass; for example, 0 or 4 is rejected before any request is
  // built.
  if (frequency_point < proto::BtDutFrequency::BT_DUT_FREQUENCY_LOW ||
      frequency_point > proto::BtDutFrequency::BT_DUT_FREQUENCY_HIGH) {
    return std::unexpected("frequency_point must be LOW(1), MID(2), or HIGH(3)");
  }
  proto::FactoryBtReq request;
  request.op = FactoryBtOp::SET_DUT_FREQUENCY;
  request.frequency_point = frequency_point;
  return build_factory_bt_request(request, through_mcu);
}

std::expected<FrameCommand, std::string> start_factory_bt_rf_test(std::int32_t rf_mode,
                                                                  std::int32_t tx_power_level,
                                                                  bool through_mcu) {
  // Any value other than TX or RX is refused, including 0.
  if (rf_mode != proto::RfMode::RF_MODE_TX && rf_mode != proto::RfMode::RF_MODE_RX) {
    return std::unexpected("rf_mode must be TX(1) or RX(2)");
  }
  proto::FactoryBtReq request;
  request.op = FactoryBtOp::START_RF_TEST;
  request.rf_mode = rf_mode;
  // tx_power_level is passed through unchecked and is set for RX as well as TX.
  request.tx_power_level = tx_power_level;
  return build_factory_bt_request(request, through_mcu);
}

}  // namespace solvane::engine::commands
