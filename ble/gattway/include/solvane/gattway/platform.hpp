// Where the Bluetooth platform enters the backend: the only public header
// that names it. Only gattway's sources, the test-support module, testing/,
// the benchmarks and tests include it; everything above the backend uses
// adapter.hpp and never compiles against the platform.
//
// On this machine the platform is the simulated one; gattway's sources reach
// it only through this header. A real platform replaces ble/sim-platform/
// and this one header, and must provide the calls that gattway's sources
// make, with the same shapes (every call may fail with a PlatformError, an
// HRESULT and its text; a slow call gives an AsyncOperation whose outcome
// can be taken at once when it is ready, or is handed to a completion
// handler on a platform thread):
// - Statics: get_radios_async, create_advertisement_watcher (over an
//   AdvertisementFilter), device_from_bluetooth_address_async,
//   session_from_device_id_async.
// - Radio: kind, state, add_state_changed.
// - AdvertisementWatcher: advertisement_filter, set_scanning_mode,
//   set_allow_extended_advertisements, add_received, remove_received, start,
//   stop. AdvertisementFilter: advertisement.
// - AdvertisementReceivedEventArgs: bluetooth_address, advertisement,
//   raw_signal_strength_in_dbm, bluetooth_address_type,
//   transmit_power_level_in_dbm. BluetoothLEAdvertisement: local_name,
//   manufacturer_data, data_sections, service_uuids (a GuidList: size,
//   get_at, clear).
// - BluetoothLEDevice: bluetooth_device_id, name, connection_status,
//   add_connection_status_changed, remove_connection_status_changed,
//   get_gatt_services_async, device_information (pairing, is_paired,
//   pair_async), close.
// - GattSession: max_pdu_size, add_max_pdu_size_changed,
//   remove_max_pdu_size_changed.
// - GattDeviceService: uuid, get_characteristics_async, device, close.
// - GattCharacteristic: uuid, characteristic_properties,
//   get_descriptors_async, service, read_value_async,
//   write_value_with_option_async,
//   write_client_characteristic_configuration_descriptor_async,
//   add_value_changed, remove_value_changed. GattDescriptor: uuid.
// - The status and content of GattDeviceServicesResult,
//   GattCharacteristicsResult, GattDescriptorsResult, GattReadResult,
//   GattValueChangedEventArgs and DevicePairingResult; Buffer, DataReader
//   and DataWriter for values; Guid, EventToken, DataSection and the enums
//   these calls take and give.
// Event handlers and completion handlers run on the platform's own threads;
// the backend's handlers never block there.
#pragma once

#include <utility>

#include "solvane/gattway/adapter.hpp"
#include "solvane/gattway/timing.hpp"
#include "solvane/sim_platform/platform.hpp"

namespace solvane::gattway {

// The platform gattway is built over; a port changes this line and the
// include above.
namespace platform = ::solvane::sim_platform;

// What a Manager and a Peripheral are opened from. Converts implicitly, so
// the platform's statics are handed over as they are.
struct PlatformEntryPoints {
  PlatformEntryPoints(platform::Statics platform_statics) : statics(std::move(platform_statics)) {}
  platform::Statics statics;
};

// The Bluetooth platform that bluetooth_manager() opens from now on; the
// adapters already opened keep theirs. May be called from any thread.
void use_bluetooth_platform(platform::Statics statics, Timing timing = {});

}  // namespace solvane::gattway
