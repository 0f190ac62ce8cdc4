/*
 * Builds request frames for three commands by filling one body of a proto message and handing the
 * message to build_mcu_request or build_bt_request. The factory Bluetooth request goes either to
 * the MCU, nested inside factory_test, or straight to the Bluetooth side as a field of AppBt, as
 * the caller chooses.
 */
#include "solvane/engine/requests.hpp"

#include <utility>

namespace solvane::engine {

// Both bodies below are a few dozen bytes at most, so they always fit one
// frame and the size check of build_*_request cannot fail.

FrameCommand build_factory_bt_request(proto::FactoryBtReq request, bool through_mcu) {
  if (through_mcu) {
    proto::AppMcu message;
    message.factory_test.emplace().factory_bt_req = std::move(request);
    return *build_mcu_request(std::move(message));
  }
  proto::AppBt message;
  message.factory_bt_req = std::move(request);
  return *build_bt_request(std::move(message));
}

FrameCommand build_record_chunk_request(std::uint32_t record_id, std::uint32_t offset,
                                        std::uint32_t length) {
  proto::AppMcu message;
  proto::RecordReadReq read;
  read.record_id = record_id;
  read.offset = offset;
  read.length = length;
  message.sleep_record.emplace().operation = std::move(read);
  return *build_mcu_request(std::move(message));
}

std::expected<FrameCommand, PayloadTooLarge> build_audio_window_request(std::uint32_t session_id,
                                                                        std::uint32_t resource_id,
                                                                        std::int32_t type,
                                                                        proto::OtaWindow window) {
  proto::AppBt message;
  auto& req = message.audio_resource.emplace();
  req.cmd = proto::ResourceCmd::UPLOAD_WINDOW_COMMIT;
  req.type = type;
  req.resource_id = resource_id;
  req.session_id = session_id;
  req.window = std::move(window);
  // The window comes from the caller with no bound set here, so a PayloadTooLarge from
  // build_bt_request is returned to the caller instead of being unwrapped.
  return build_bt_request(std::move(message));
}

}  // namespace solvane::engine
