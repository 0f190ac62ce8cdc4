// Inbound dispatch: one checked frame of a device becomes its effects, in
// this order: the receive line of the packet log, the completion of the
// request waiting for it, the audio callbacks, the message JSON, and for an
// MCU packet its device information, battery, band power, EEG, IMU and PPG.
//
// Threading: runs on the thread that delivered the bytes, possibly on
// several threads at once, also for one device. No engine lock is held
// while a callable runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "solvane/engine/payload.hpp"

namespace solvane::engine {

void handle_device_frame(const std::string& device_id, std::uint8_t source,
                         std::uint8_t destination, std::span<const std::uint8_t> payload);

// Hands the packet to the request waiting for its msg_id (its own chip's
// map first, then the other chip's).
void complete_pending_request(const std::string& device_id, const DevicePacket& packet);

void dispatch_audio_callbacks(const std::string& device_id,
                              const std::optional<proto::AudioEvent>& audio_event,
                              const std::optional<proto::AudioResourceResp>& audio_resource_resp);

// The stream step of an McuApp: device information, battery, EEG (with band
// power), IMU, PPG. Consumes the bodies it converts.
void handle_stream_data(const std::string& device_id, proto::McuApp& body);

}  // namespace solvane::engine
