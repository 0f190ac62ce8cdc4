/*
 * Decodes a frame payload into the DevicePacket alternative chosen by its source and destination
 * module bytes, and each alternative owns its decoded message.
 */
#include "solvane/engine/payload.hpp"

#include "solvane/engine/frame.hpp"
#include "solvane/log/log.hpp"

namespace solvane::engine {
namespace {

// Module bytes 0, 1 and everything from 5 count as the application.
SolvaneModuleId module_of(std::uint8_t byte) {
  switch (byte) {
    case 2: return SolvaneModuleId::BT;
    case 3: return SolvaneModuleId::MCU;
    case 4: return SolvaneModuleId::CES;
    default: return SolvaneModuleId::APP;
  }
}

// A decode failure is logged at Error with the type path and returned inside PacketDecodeError.
template <class Packet, class Envelope>
std::expected<DevicePacket, PacketDecodeError> decode_as(std::string_view type_path,
                                                         std::span<const std::uint8_t> payload) {
  auto message = proto::decode<Envelope>(payload);
  if (!message) {
    SOLVANE_LOG(log::Level::Error, "solvane_sdk::proto::enums", "Decoding error for type {}: {}",
                type_path, message.error().message());
    return std::unexpected(PacketDecodeError{std::move(message.error())});
  }
  return DevicePacket{Packet{std::make_unique<Envelope>(std::move(*message))}};
}

}  // namespace

std::expected<DevicePacket, PacketDecodeError> decode_device_payload(
    std::uint8_t source, std::uint8_t destination, std::span<const std::uint8_t> payload) {
  // Bytes 2 to 4 are the BT, MCU and CES modules. Only packets leaving BT or MCU for some other
  // address, or going from the application to BT (2) or MCU (3), decode. For example, source 3
  // with destination 0 gives Mcu2App, while source 3 with destination 2, or source 7 with
  // destination 4, gives UnsupportedDirection.
  const bool to_device = destination >= 2 && destination <= 4;
  switch (module_of(source)) {
    case SolvaneModuleId::BT:
      if (!to_device) return decode_as<Bt2App, proto::BtApp>("proto::solvane::BtApp", payload);
      break;
    case SolvaneModuleId::MCU:
      if (!to_device) return decode_as<Mcu2App, proto::McuApp>("proto::solvane::McuApp", payload);
      break;
    // CES sources never decode.
    case SolvaneModuleId::CES: break;
    case SolvaneModuleId::APP:
      if (destination == 2)
        return decode_as<App2Bt, proto::AppBt>("proto::solvane::AppBt", payload);
      if (destination == 3)
        return decode_as<App2Mcu, proto::AppMcu>("proto::solvane::AppMcu", payload);
      break;
  }
  // The error carries both address bytes and the current family type.
  return std::unexpected(
      PacketDecodeError{UnsupportedDirection{source, destination, current_msg_type()}});
}

}  // namespace solvane::engine
