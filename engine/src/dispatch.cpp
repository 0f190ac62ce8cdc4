/*
 * Routes each decoded device frame: it is logged, matched to a waiting request, offered to the
 * audio callbacks and turned into JSON for the message callback. For MCU packets only, it is also
 * split into device-info, battery and sensor streams. Waiters are kept per chip in the request
 * manager, and a reply from one chip can also complete a waiter in the other chip's map with a
 * stub. Most callbacks fire only if set, and their conversion is skipped otherwise; device-info,
 * battery and EEG data are converted whenever present.
 */
#include "dispatch.hpp"

#include "band_power.hpp"
#include "solvane/engine/callbacks.hpp"
#include "solvane/engine/packet_json.hpp"
#include "solvane/engine/packet_log.hpp"
#include "solvane/engine/request_manager.hpp"
#include "solvane/engine/stream_data.hpp"
#include "solvane/proto/json/message_writers.hpp"
#include "solvane/qx_ble_core/address.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"

namespace solvane::engine {
namespace {

// The other chip's waiter gets an envelope of its own type with only the
// msg_id (or the answering chip's response error). Checking copies the
// envelope: only worth it once a waiter has been taken.
template <class Own, class Other, class Message, class Check>
void complete(PendingMap<Own>& own_map, PendingMap<Other>& other_map, const std::string& device_id,
              const Message& message, Check check) {
  // The key pairs the device with the msg_id, so a reply completes only the waiter for that
  // request on that device.
  const PendingKey key{device_id, message.msg_id};
  // The answering chip's own map is tried first; a match there gets the full checked result, and
  // the other map is not consulted.
  if (auto sender = own_map.take(key)) {
    sender->send(check(device_id, message));
    return;
  }
  if (auto sender = other_map.take(key)) {
    // On success only msg_id is copied into a default Other envelope; on failure, the error from
    // the answering chip's check is forwarded. With no waiter in either map, nothing is completed.
    const auto checked = check(device_id, message);
    if (checked) {
      Other stub;
      stub.msg_id = message.msg_id;
      sender->send(std::move(stub));
    } else {
      sender->send(std::unexpected(checked.error()));
    }
  }
}

}  // namespace

void complete_pending_request(const std::string& device_id, const DevicePacket& packet) {
  RequestManager& manager = request_manager();
  if (const auto* bt = std::get_if<Bt2App>(&packet)) {
    // BT replies look in bt_pending first and MCU replies in mcu_pending first; other packet kinds
    // complete nothing.
    complete(manager.bt_pending, manager.mcu_pending, device_id, *bt->message, check_bt_response);
  } else if (const auto* mcu = std::get_if<Mcu2App>(&packet)) {
    complete(manager.mcu_pending, manager.bt_pending, device_id, *mcu->message, check_mcu_response);
  }
}

void dispatch_audio_callbacks(const std::string& device_id,
                              const std::optional<proto::AudioEvent>& audio_event,
                              const std::optional<proto::AudioResourceResp>& audio_resource_resp) {
  if (audio_event) {
    // The JSON and object forms are independent: each is built only if its own callback is set,
    // and a failed JSON conversion skips only the JSON callback.
    if (AUDIO_EVENT_CALLBACK().is_set()) {
      std::string json;
      if (proto::json::audio_event_to_json(*audio_event, json)) {
        AUDIO_EVENT_CALLBACK().fire(device_id, std::move(json));
      }
    }
    if (AUDIO_EVENT_OBJECT_CALLBACK().is_set()) {
      AUDIO_EVENT_OBJECT_CALLBACK().fire(device_id, audio_event_from_message(*audio_event));
    }
  }
  if (audio_resource_resp && AUDIO_RESOURCE_RESPONSE_CALLBACK().is_set()) {
    std::string json;
    if (proto::json::audio_resource_resp_to_json(*audio_resource_resp, json)) {
      AUDIO_RESOURCE_RESPONSE_CALLBACK().fire(device_id, std::move(json));
    }
  }
}

void handle_stream_data(const std::string& device_id, proto::McuApp& body) {
  if (body.device_info) {
    run_device_info_callback(device_id,
                             device_info_from_message(device_id, std::move(*body.device_info)));
  }
  if (body.battery_status) {
    // The status is built once and shared by the address-keyed battery-level callback and the
    // id-keyed status callback.
    const DeviceBatteryStatus status = battery_status_from_message(*body.battery_status);
    // A device id that is not an address skips only the battery level.
    if (auto address = qx_ble_core::parse_address(device_id)) {
      qx_ble_core::run_battery_level_callback(*address, status.level);
    }
    BATTERY_STATUS_CALLBACK().fire(device_id, status);
  }
  if (!body.sensor_data) return;
  proto::SensorData& sensors = *body.sensor_data;
  if (sensors.eeg_data) {
    EEGData eeg = eeg_data_from_message(std::move(*sensors.eeg_data));
    // Band power only while someone listens: no state is made otherwise.
    if (EEG_BAND_POWER_CALLBACK().is_set()) {
      // Every window finished by this packet is fired, oldest first, before the raw EEG data;
      // update_band_power has released its lock by then, so these callbacks run without it held.
      for (EEGBandPower& power : update_band_power(device_id, eeg)) {
        EEG_BAND_POWER_CALLBACK().fire(device_id, power);
      }
    }
    // EEG data is converted and handed over even when no callback is set; it goes last because
    // band power reads it first.
    EEG_DATA_CALLBACK().fire(device_id, std::move(eeg));
  }
  if (sensors.imu_data && IMU_DATA_CALLBACK().is_set()) {
    IMU_DATA_CALLBACK().fire(device_id, imu_data_from_message(std::move(*sensors.imu_data)));
  }
  if (sensors.ppg_data && PPG_DATA_CALLBACK().is_set()) {
    PPG_DATA_CALLBACK().fire(device_id, ppg_data_from_message(std::move(*sensors.ppg_data)));
  }
}

void handle_device_frame(const std::string& device_id, std::uint8_t source,
                         std::uint8_t destination, std::span<const std::uint8_t> payload) {
  // Decoding can fail on a malformed payload; nothing is logged here or dispatched then.
  auto decoded = decode_device_payload(source, destination, payload);
  if (!decoded) return;  // the decoder logged it; a waiter runs into its time-out
  DevicePacket& packet = *decoded;

  // Logging happens before any callback, so every decoded packet is logged whether or not a
  // callback fires.
  log_packet("RX", device_id, packet);

  if (auto* bt = std::get_if<Bt2App>(&packet)) {
    complete_pending_request(device_id, packet);
    dispatch_audio_callbacks(device_id, bt->message->audio_event, bt->message->audio_resource_resp);
  } else if (auto* mcu = std::get_if<Mcu2App>(&packet)) {
    complete_pending_request(device_id, packet);
    dispatch_audio_callbacks(device_id, mcu->message->audio_event,
                             mcu->message->audio_resource_resp);
  }

  // The JSON is built only when the message callback is set; a packet that fails conversion is not
  // reported to it.
  if (MESSAGE_JSON_CALLBACK().is_set()) {
    std::string json;
    if (device_packet_to_json(packet, json))
      MESSAGE_JSON_CALLBACK().fire(device_id, std::move(json));
  }

  // Only the MCU's own packets: a BT chip's device information must not be
  // read as the MCU's.
  if (auto* mcu = std::get_if<Mcu2App>(&packet)) handle_stream_data(device_id, *mcu->message);
}

}  // namespace solvane::engine
