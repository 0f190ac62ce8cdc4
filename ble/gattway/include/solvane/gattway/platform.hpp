// Where the Bluetooth platform enters the backend, and all that the backend
// asks of it. Only gattway's sources, the test-support module, testing/, the
// benchmarks and tests include this header; everything above the backend
// uses adapter.hpp and never compiles against the platform.
//
// Here the platform is the simulated one, ble/sim-platform/. A port adds its
// folder ble/<name>-platform/ and changes two files: this one (the include
// and the alias `platform` below) and ble/CMakeLists.txt (add_subdirectory
// and gattway's PRIVATE link); gattway's sources name the platform only as
// `platform::`. Nothing opens a platform by itself: whoever runs over it
// hands its Statics to use_bluetooth_platform(). The programs that script
// simulated devices through the backend (gattway's and link's tests, the
// test-support module, the BLE benchmark) hand over the simulated platform,
// so they build only over that one.
//
// Calls and types, in the platform's namespace. R<T> is Result<T>, that is
// std::expected<T, PlatformError>; Status is Result<void>; Op<T> is
// R<AsyncOperation<T>>; sp<T> is std::shared_ptr<T>; h(...) is a handler,
// taken by value as a callable returning Status.
//   PlatformError  aggregate {std::int32_t code; std::string message}: an
//                  HRESULT and its text. gattway builds {0, ""} itself.
//   AsyncOperation<T>  copyable handle of a slow call; const members
//                  try_take() -> std::optional<R<T>> and
//                  completed(std::function<void(R<T>)>).
//   Statics        the entry points; copyable, copies share one platform,
//                  never default-constructed by gattway. Const members:
//                  get_radios_async() -> Op<std::vector<sp<Radio>>>,
//                  create_advertisement_watcher(sp<AdvertisementFilter>)
//                    -> R<sp<AdvertisementWatcher>>,
//                  device_from_bluetooth_address_async(std::uint64_t)
//                    -> Op<sp<BluetoothLEDevice>>,
//                  session_from_device_id_async(const std::string&)
//                    -> Op<sp<GattSession>>.
//   Radio          kind() -> R<RadioKind>; state() const -> R<RadioState>;
//                  add_state_changed(h(const Radio&)) -> R<EventToken>.
//   AdvertisementFilter  default-constructible (gattway makes the watcher's);
//                  advertisement() -> R<sp<BluetoothLEAdvertisement>>.
//   AdvertisementWatcher  advertisement_filter() -> R<sp<AdvertisementFilter>>;
//                  set_scanning_mode(ScanningMode),
//                  set_allow_extended_advertisements(bool), start(), stop(),
//                  remove_received(EventToken) -> Status;
//                  add_received(h(const AdvertisementWatcher&,
//                    const AdvertisementReceivedEventArgs&)) -> R<EventToken>.
//   AdvertisementReceivedEventArgs  const members
//                  bluetooth_address() -> R<std::uint64_t>,
//                  advertisement() -> R<sp<BluetoothLEAdvertisement>>,
//                  raw_signal_strength_in_dbm() -> R<std::int16_t>,
//                  bluetooth_address_type() -> R<AdvertisementAddressType>,
//                  transmit_power_level_in_dbm() -> R<std::optional<std::int16_t>>.
//   BluetoothLEAdvertisement  const members local_name() -> R<std::string>,
//                  manufacturer_data() -> R<std::vector<ManufacturerData>>,
//                  data_sections() -> R<std::vector<DataSection>>,
//                  service_uuids() -> R<sp<GuidList>>.
//   GuidList       size() -> R<std::uint32_t>; get_at(std::uint32_t) -> R<Guid>;
//                  clear() -> Status.
//   ManufacturerData {std::uint16_t company_id; Buffer data},
//   DataSection    {std::uint8_t data_type; Buffer data}: read by field.
//   BluetoothLEDevice  bluetooth_device_id(), name() -> R<std::string>;
//                  connection_status() -> R<ConnectionStatus>;
//                  add_connection_status_changed(h(const sp<BluetoothLEDevice>&))
//                    -> R<EventToken>;
//                  remove_connection_status_changed(EventToken), close() -> Status;
//                  get_gatt_services_async(BluetoothCacheMode)
//                    -> Op<sp<GattDeviceServicesResult>>;
//                  device_information() -> R<sp<DeviceInformation>>.
//   GattSession    max_pdu_size() -> R<std::uint16_t>;
//                  add_max_pdu_size_changed(h(const sp<GattSession>&)) -> R<EventToken>;
//                  remove_max_pdu_size_changed(EventToken) -> Status.
//   GattDeviceService  uuid() -> R<Guid>; device() -> R<sp<BluetoothLEDevice>>;
//                  close() -> Status; get_characteristics_async(BluetoothCacheMode)
//                    -> Op<sp<GattCharacteristicsResult>>.
//   GattCharacteristic  uuid() -> R<Guid>;
//                  characteristic_properties() -> R<std::uint32_t>;
//                  service() -> R<sp<GattDeviceService>>;
//                  get_descriptors_async(BluetoothCacheMode) -> Op<sp<GattDescriptorsResult>>;
//                  read_value_async(BluetoothCacheMode) -> Op<sp<GattReadResult>>;
//                  write_value_with_option_async(const Buffer&, GattWriteOption),
//                  write_client_characteristic_configuration_descriptor_async(CccdValue)
//                    -> Op<GattCommunicationStatus>;
//                  add_value_changed(h(const sp<GattCharacteristic>&,
//                    const GattValueChangedEventArgs*)) -> R<EventToken>;
//                  remove_value_changed(EventToken) -> Status.
//   GattDescriptor uuid() -> R<Guid>.
//   DeviceInformation  pairing() -> R<sp<DeviceInformationPairing>>.
//   DeviceInformationPairing  is_paired() -> R<bool>;
//                  pair_async() -> Op<sp<DevicePairingResult>>.
//   DevicePairingResult  status() -> R<DevicePairingResultStatus> (an integer).
//   GattDeviceServicesResult, GattCharacteristicsResult, GattDescriptorsResult,
//   GattReadResult  status() -> R<GattCommunicationStatus>, and services(),
//                  characteristics(), descriptors() -> R<std::vector<sp<...>>>,
//                  value() -> R<Buffer>.
//   GattValueChangedEventArgs  characteristic_value() const -> R<Buffer>.
//   Buffer         bytes, read and made only through
//   DataReader     static from_buffer(const Buffer&) -> R<DataReader>;
//                  unconsumed_buffer_length() -> an unsigned count;
//                  read_bytes(std::span<std::uint8_t>) -> Status; and
//   DataWriter     static create() -> R<DataWriter>;
//                  write_bytes(std::span<const std::uint8_t>) -> Status;
//                  detach_buffer() -> R<Buffer>.
//   Guid           default-constructible, copyable, with ==: {std::uint32_t data1;
//                  std::uint16_t data2, data3; std::array<std::uint8_t, 8> data4}.
//   EventToken     copyable, with an integer `value` shown in debug texts.
//   Enums, with the values gattway names: RadioKind::Bluetooth,
//                  RadioState::On/Off, ScanningMode::Active,
//                  AdvertisementAddressType::Public/Random,
//                  ConnectionStatus::Connected, BluetoothCacheMode::Cached/Uncached,
//                  GattWriteOption::WriteWithResponse/WriteWithoutResponse,
//                  CccdValue::Notify/Indicate, GattCommunicationStatus::Success/
//                  Unreachable/ProtocolError/AccessDenied (a number: any other may come).
// gattway reaches the other classes only through sp<> or a handler's
// argument, and never makes or copies one.
//
// What gattway reads into the answers:
// - A null object where one was asked for fails like a PlatformError {0, ""},
//   except: a null device from device_from_bluetooth_address_async (an
//   unknown address) or a null session means the device is not there, and
//   connect() fails with DeviceNotFound, as on any failure of those two;
//   null radios are skipped; an advertisement event without an advertisement
//   gives its address, address type, power and RSSI alone; a connection
//   status or PDU size handler given a null sender, or a value-changed
//   handler given null arguments, does nothing.
// - Pair and retry: a read, a write or a subscription's descriptor write
//   whose operation ends in a PlatformError with code 0x80650009 or
//   0x8065000F, or with "encryption" or "insufficient" in its message (any
//   case), is repeated once after the device is paired; if pairing fails,
//   that first failure stands. A call that fails to start the operation, or
//   a status other than Success, is never retried.
// - Pairing: device_information(), pairing(); is_paired() true is success at
//   once (a flag that cannot be read counts as not paired); else pair_async(),
//   whose status 0 (paired) or 3 (already paired) is success, followed by
//   Timing::pairing_settle_delay; any other status fails. A characteristic
//   reaches its device through service() and device().
// - Connect: the device of the advertised address and the session of its
//   bluetooth_device_id(); the two handlers registered; max_pdu_size() is
//   the MTU (23 until read). When connection_status() is not Connected, the
//   uncached service query brings the link up: its status Success connects;
//   Unreachable fails NotConnected, ProtocolError NotSupported, AccessDenied
//   PermissionDenied, any other number Other; a null result or a status that
//   cannot be read fails DeviceNotFound. No event is awaited. A connection
//   status event that reads other than Connected, or cannot be read, marks
//   the peripheral disconnected (DeviceDisconnected) and drops it from its
//   adapter.
// - Discovery: services come from the cached query; a status other than
//   Success keeps those of the last successful one. A service's
//   characteristics are asked uncached within
//   Timing::uncached_discovery_timeout, then their descriptors, all at once,
//   within another such limit; what has not come by then is asked cached,
//   and the late uncached operations are left to finish. Unreachable or
//   AccessDenied gives a service no characteristics, ProtocolError or another
//   number skips it; a failed descriptor query gives none.
// - Reads are uncached. A subscription writes Indicate when the properties
//   (the GATT property bits; gattway keeps the low byte) have 0x20, else
//   Notify when they have 0x10, else is refused.
// - One adapter per radio whose kind is Bluetooth; state On and Off are
//   powered on and off, anything else unknown. A failed add_state_changed
//   leaves the adapter without state reports.
// - A scan empties the filter's service UUIDs, asks for Active mode (it must
//   take) and extended advertisements (a refusal is ignored), and filters in
//   its handler: the watcher must deliver every advertisement. An address
//   wider than 48 bits is ignored. Data sections 0x08 and 0x09 give the short
//   and complete name; 0x16, 0x20 and 0x21 service data behind a 2, 4 or
//   16-byte UUID (the 2 and 4-byte ones little-endian).
// - A Guid is the UUID with data1..data3 its first 4, 2 and 2 bytes read
//   big-endian and data4 its last 8.
//
// Threading:
// - gattway calls the platform from any thread, several calls at once: its
//   tasks run on the runtime's workers, and the reads, writes and
//   subscriptions of one peripheral may overlap each other and its handlers.
//   Only a watcher's calls are made one at a time.
// - Handlers run on the platform's threads. The events of one source (a
//   watcher, a radio, or a device with its session and characteristics) must
//   come one at a time and in order: gattway's handlers do not order them
//   (a peripheral's connected flag, its RSSI and its one notification channel
//   take them as they come). Different sources may overlap.
// - A completion handler runs once, on a platform thread, or at once inside
//   completed() when the operation has already finished. gattway calls
//   try_take() first and completed() only when it gave nothing, so an
//   outcome must go to exactly one of the two.
// - Calls from inside a handler are allowed, and made: the getters of the
//   event's objects, and, when a disconnect event drops the last handle of a
//   peripheral, the removal of its connection's registrations (the running
//   handler's own among them) and close() of its services and device. So no
//   call may wait for a handler to return; gattway also calls the
//   advertisement's getters under a lock that its connection status handler
//   takes.
// - A handler may still run after, or while, its removal returns: gattway's
//   handlers hold only shared or weak state.
// - A handler returns a failure only for an event it could not read; the
//   platform may ignore it, and keeps delivering. gattway's handlers wait for
//   nothing of the platform's: they take short locks of gattway's own, send
//   into channels that never wait, and log (a Python log sink takes the
//   interpreter lock).
//
// Lifetimes:
// - Platform objects are shared: gattway keeps an sp<> while it uses one and
//   drops it on any thread at any time, inside a handler too. It may call an
//   object after its device lost the link or was closed: the call must fail,
//   not crash. gattway waits for an operation until it completes or the task
//   waiting for it is cancelled (a deadline).
// - A connection is undone by disconnect() or when the last handle of its
//   peripheral goes: its registrations are removed (a value-changed one may
//   be removed after the device's close()), and close() is called on each
//   service of the last successful service query, then on the device.
// - An operation may be dropped unawaited, or abandoned by a deadline; the
//   platform may complete it later, and the handler it was given stays safe.
// - Handlers hold gattway's state, which holds Statics copies, and a radio's
//   state handler is never removed: the platform drops the handlers it holds
//   when it shuts down, or the two keep each other alive.
// - Every Manager, adapter and peripheral keeps a Statics copy; the manager
//   set by the last use_bluetooth_platform() is never destroyed (tasks may
//   still run while the process exits), so its copy outlives main().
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
