/*
 * Each accessor hands out one process-wide callback slot, created on first use and never freed, so
 * deliveries still find a live slot while the process exits. Installing a band-power callable also
 * empties every device's band-power state first.
 */
#include "solvane/engine/callbacks.hpp"

#include "band_power.hpp"

namespace solvane::engine {
namespace {
// Never destroyed: deliveries may run on other threads while the process exits.
template <class Slot>
Slot& leaked() {
  // A function-local static is set up once per distinct Slot type, even with concurrent first
  // calls, so each slot type gets exactly one object.
  static Slot* slot = new Slot();
  return *slot;
}
}  // namespace

CallbackSlot<std::string, EEGData>& EEG_DATA_CALLBACK() {
  return leaked<CallbackSlot<std::string, EEGData>>();
}
CallbackSlot<std::string, EEGBandPower>& EEG_BAND_POWER_CALLBACK() {
  return leaked<CallbackSlot<std::string, EEGBandPower>>();
}
CallbackSlot<std::string, IMUData>& IMU_DATA_CALLBACK() {
  return leaked<CallbackSlot<std::string, IMUData>>();
}
CallbackSlot<std::string, PPGData>& PPG_DATA_CALLBACK() {
  return leaked<CallbackSlot<std::string, PPGData>>();
}
CallbackSlot<std::string, DeviceBatteryStatus>& BATTERY_STATUS_CALLBACK() {
  return leaked<CallbackSlot<std::string, DeviceBatteryStatus>>();
}
// Three slots share a type; a tag keeps their statics apart.
template <int>
struct TextSlot : CallbackSlot<std::string, std::string> {};
CallbackSlot<std::string, std::string>& MESSAGE_JSON_CALLBACK() { return leaked<TextSlot<0>>(); }
CallbackSlot<std::string, std::string>& AUDIO_EVENT_CALLBACK() { return leaked<TextSlot<1>>(); }
CallbackSlot<std::string, AudioEvent>& AUDIO_EVENT_OBJECT_CALLBACK() {
  return leaked<CallbackSlot<std::string, AudioEvent>>();
}
CallbackSlot<std::string, std::string>& AUDIO_RESOURCE_RESPONSE_CALLBACK() {
  return leaked<TextSlot<2>>();
}
CallbackSlot<std::string, BLEDeviceInfo>& DEVICE_INFO_CALLBACK() {
  return leaked<CallbackSlot<std::string, BLEDeviceInfo>>();
}

void run_device_info_callback(std::string device_id, BLEDeviceInfo info) {
  DEVICE_INFO_CALLBACK().fire(std::move(device_id), std::move(info));
}

void set_eeg_band_power_callback(CallbackSlot<std::string, EEGBandPower>::Callable callable) {
  // Clearing before replacing means the new callable starts from fresh per-device state rather
  // than samples gathered under the previous one.
  clear_band_power_states();
  EEG_BAND_POWER_CALLBACK().replace(std::move(callable));
}

}  // namespace solvane::engine
