// The module's ten callback slots, filled by the Python module's setters and
// fired by the inbound dispatch. Each callable receives the device id as the
// bytes entered the frame reader, then the event's value.
//
// Threading: fired on the thread that delivers the frame (a runtime worker
// or a Python thread inside did_receive_data); see CallbackSlot.
#pragma once

#include <string>

#include "solvane/engine/stream_data.hpp"
#include "solvane/support/callback_slot.hpp"

namespace solvane::engine {

using support::CallbackSlot;

CallbackSlot<std::string, EEGData>& EEG_DATA_CALLBACK();
CallbackSlot<std::string, EEGBandPower>& EEG_BAND_POWER_CALLBACK();
CallbackSlot<std::string, IMUData>& IMU_DATA_CALLBACK();
CallbackSlot<std::string, PPGData>& PPG_DATA_CALLBACK();
CallbackSlot<std::string, DeviceBatteryStatus>& BATTERY_STATUS_CALLBACK();
CallbackSlot<std::string, std::string>& MESSAGE_JSON_CALLBACK();  // the packet's JSON
CallbackSlot<std::string, std::string>& AUDIO_EVENT_CALLBACK();   // the event's JSON
CallbackSlot<std::string, AudioEvent>& AUDIO_EVENT_OBJECT_CALLBACK();
CallbackSlot<std::string, std::string>& AUDIO_RESOURCE_RESPONSE_CALLBACK();  // JSON
CallbackSlot<std::string, BLEDeviceInfo>& DEVICE_INFO_CALLBACK();

void run_device_info_callback(std::string device_id, BLEDeviceInfo info);

// Empties every device's band-power state, then stores the callable, so the
// first result after a change comes from a full window of new samples.
void set_eeg_band_power_callback(CallbackSlot<std::string, EEGBandPower>::Callable callable);

}  // namespace solvane::engine
