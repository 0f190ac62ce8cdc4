// A simulated Bluetooth LE platform: the calls and types a central backend
// uses (radios, an advertisement watcher, devices, GATT sessions, services,
// characteristics, descriptors, pairing), shaped like a runtime whose every
// object is a reference-counted handle and whose every slow call is an
// asynchronous operation.
//
// Threading: event handlers and the completion handlers of asynchronous
// operations run on the platform's own threads, never on the caller's. The
// events of one device (connection status, value changes, PDU size) and of
// one watcher arrive one after another in order; different sources may run
// at the same time. Handlers must not block waiting for other platform events.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace solvane::sim_platform {

class Statics;
class Platform;
class SimDevice;
class Radio;
class BluetoothLEDevice;
class GattSession;
class GattDeviceService;
class GattCharacteristic;
class GattDescriptor;
class DeviceInformation;
class DeviceInformationPairing;
class DataReader;

namespace detail {
struct Core;
struct DeviceState;
struct WatcherState;
struct RadioRecord;
}  // namespace detail

// A failed platform call: a 32-bit HRESULT and the system's text for it.
struct PlatformError {
  std::int32_t code = 0;
  std::string message;
};

template <class T>
using Result = std::expected<T, PlatformError>;
using Status = Result<void>;

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  auto operator<=>(const Guid&) const = default;
};

struct EventToken {
  std::int64_t value = 0;
};

using Bytes = std::vector<std::uint8_t>;

enum class RadioKind : std::int32_t {
  Other = 0,
  WiFi = 1,
  MobileBroadband = 2,
  Bluetooth = 3,
  FM = 4
};
enum class RadioState : std::int32_t { Unknown = 0, On = 1, Off = 2, Disabled = 3 };
enum class ScanningMode : std::int32_t { Passive = 0, Active = 1, None = 2 };
enum class AdvertisementAddressType : std::int32_t { Public = 0, Random = 1, Unspecified = 2 };
enum class ConnectionStatus : std::int32_t { Disconnected = 0, Connected = 1 };
enum class BluetoothCacheMode : std::int32_t { Cached = 0, Uncached = 1 };
enum class GattWriteOption : std::int32_t { WriteWithResponse = 0, WriteWithoutResponse = 1 };
enum class CccdValue : std::int32_t { None = 0, Notify = 1, Indicate = 2 };
// A number, not a closed set: a device or driver may report any value.
enum class GattCommunicationStatus : std::int32_t {
  Success = 0,
  Unreachable = 1,
  ProtocolError = 2,
  AccessDenied = 3
};
// Paired 0, AlreadyPaired 3; every other number is a failure of some kind.
using DevicePairingResultStatus = std::int32_t;

// Immutable bytes handed between the platform and its callers.
class Buffer {
 public:
  Buffer() : data_(std::make_shared<const Bytes>()) {}
  explicit Buffer(Bytes bytes) : data_(std::make_shared<const Bytes>(std::move(bytes))) {}
  std::uint32_t length() const { return static_cast<std::uint32_t>(data_->size()); }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<const Bytes> data_;
};

class DataReader {
 public:
  static Result<DataReader> from_buffer(const Buffer& buffer);
  std::uint32_t unconsumed_buffer_length() const;
  // Fills `out` from the unread bytes; fails when fewer remain.
  Status read_bytes(std::span<std::uint8_t> out);

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DeviceInformationPairing;
  explicit DataReader(Buffer buffer) : buffer_(std::move(buffer)) {}
  Buffer buffer_;
  std::size_t position_ = 0;
};

class DataWriter {
 public:
  static Result<DataWriter> create();
  Status write_bytes(std::span<const std::uint8_t> bytes);
  Result<Buffer> detach_buffer();

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  DataWriter() = default;
  Bytes bytes_;
};

namespace detail {
// Shared state of one asynchronous operation. Completion happens once: the
// handler runs on the thread that completes, or on the thread that sets it
// after completion.
template <class T>
struct OperationState {
  std::mutex mutex;
  std::optional<Result<T>> result;
  std::function<void(Result<T>)> handler;
  bool completed = false;

  void complete(Result<T> outcome) {
    std::function<void(Result<T>)> h;
    {
      std::lock_guard lock(mutex);
      if (completed) return;
      completed = true;
      if (!handler) {
        result = std::move(outcome);
        return;
      }
      h = std::move(handler);
    }
    // Operations finish on a platform thread, so the handler runs there at
    // once; a hand-over to another platform thread would only add latency.
    h(std::move(outcome));
  }
};
}  // namespace detail

// An asynchronous operation yielding a T or a platform error.
template <class T>
class AsyncOperation {
 public:
  explicit AsyncOperation(std::shared_ptr<detail::OperationState<T>> state)
      : state_(std::move(state)) {}

  // The outcome, when the operation has completed and no handler was set
  // (the platform's status and result getters in one): a caller can go on
  // at once instead of waiting for a handler.
  std::optional<Result<T>> try_take() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->result) return std::nullopt;
    std::optional<Result<T>> ready = std::move(state_->result);
    state_->result.reset();
    return ready;
  }

  // Sets the completion handler (once). It runs on the platform thread that
  // completes the operation; set after the operation completed, it runs at
  // once on the caller's thread, as the platform does.
  void completed(std::function<void(Result<T>)> handler) const {
    std::optional<Result<T>> ready;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->result) {
        ready = std::move(state_->result);
        state_->result.reset();
      } else {
        state_->handler = std::move(handler);
        return;
      }
    }
    handler(std::move(*ready));
  }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<detail::OperationState<T>> state_;
};

class GuidList {
 public:
  Result<std::uint32_t> size() const;
  Result<Guid> get_at(std::uint32_t index) const;
  Status clear();

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  mutable std::mutex mutex_;
  std::vector<Guid> items_;
};

struct ManufacturerData {
  std::uint16_t company_id = 0;
  Buffer data;
};

struct DataSection {
  std::uint8_t data_type = 0;
  Buffer data;
};

class BluetoothLEAdvertisement {
 public:
  BluetoothLEAdvertisement() : service_uuids_(std::make_shared<GuidList>()) {}
  Result<std::string> local_name() const { return local_name_; }
  Result<std::vector<ManufacturerData>> manufacturer_data() const { return manufacturer_data_; }
  Result<std::vector<DataSection>> data_sections() const { return data_sections_; }
  Result<std::shared_ptr<GuidList>> service_uuids() const { return service_uuids_; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::string local_name_;
  std::vector<ManufacturerData> manufacturer_data_;
  std::vector<DataSection> data_sections_;
  std::shared_ptr<GuidList> service_uuids_;
};

class AdvertisementFilter {
 public:
  AdvertisementFilter() : advertisement_(std::make_shared<BluetoothLEAdvertisement>()) {}
  Result<std::shared_ptr<BluetoothLEAdvertisement>> advertisement() const { return advertisement_; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<BluetoothLEAdvertisement> advertisement_;
};

class AdvertisementReceivedEventArgs {
 public:
  Result<std::uint64_t> bluetooth_address() const { return address_; }
  Result<std::shared_ptr<BluetoothLEAdvertisement>> advertisement() const { return advertisement_; }
  Result<std::int16_t> raw_signal_strength_in_dbm() const { return rssi_; }
  Result<AdvertisementAddressType> bluetooth_address_type() const { return address_type_; }
  // None when the advertisement did not report its transmit power.
  Result<std::optional<std::int16_t>> transmit_power_level_in_dbm() const { return tx_power_; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::uint64_t address_ = 0;
  std::shared_ptr<BluetoothLEAdvertisement> advertisement_;
  std::int16_t rssi_ = 0;
  AdvertisementAddressType address_type_ = AdvertisementAddressType::Public;
  std::optional<std::int16_t> tx_power_;
};

class AdvertisementWatcher : public std::enable_shared_from_this<AdvertisementWatcher> {
 public:
  using ReceivedHandler =
      std::function<Status(const AdvertisementWatcher&, const AdvertisementReceivedEventArgs&)>;
  Result<std::shared_ptr<AdvertisementFilter>> advertisement_filter() const;
  Status set_scanning_mode(ScanningMode mode);
  Status set_allow_extended_advertisements(bool allow);
  Result<EventToken> add_received(ReceivedHandler handler);
  Status remove_received(EventToken token);
  Status start();
  Status stop();

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<detail::WatcherState> state_;
};

class Radio {
 public:
  using StateChangedHandler = std::function<Status(const Radio&)>;
  Result<RadioKind> kind() const;
  Result<RadioState> state() const;
  Result<EventToken> add_state_changed(StateChangedHandler handler);

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<detail::Core> core_;
  std::shared_ptr<detail::RadioRecord> record_;
};

class DevicePairingResult {
 public:
  Result<DevicePairingResultStatus> status() const { return status_; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  DevicePairingResultStatus status_ = 0;
};

class DeviceInformationPairing {
 public:
  Result<bool> is_paired() const;
  // Basic pairing: no protection level, no ceremony.
  Result<AsyncOperation<std::shared_ptr<DevicePairingResult>>> pair_async();

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  std::shared_ptr<detail::DeviceState> device_;
};

class DeviceInformation {
 public:
  Result<std::shared_ptr<DeviceInformationPairing>> pairing() const;

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<detail::DeviceState> device_;
};

class GattDeviceServicesResult {
 public:
  Result<GattCommunicationStatus> status() const { return status_; }
  Result<std::vector<std::shared_ptr<GattDeviceService>>> services() const { return services_; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  GattCommunicationStatus status_ = GattCommunicationStatus::Success;
  std::vector<std::shared_ptr<GattDeviceService>> services_;
};

class GattCharacteristicsResult {
 public:
  Result<GattCommunicationStatus> status() const { return status_; }
  Result<std::vector<std::shared_ptr<GattCharacteristic>>> characteristics() const {
    return characteristics_;
  }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  GattCommunicationStatus status_ = GattCommunicationStatus::Success;
  std::vector<std::shared_ptr<GattCharacteristic>> characteristics_;
};

class GattDescriptorsResult {
 public:
  Result<GattCommunicationStatus> status() const { return status_; }
  Result<std::vector<std::shared_ptr<GattDescriptor>>> descriptors() const { return descriptors_; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  GattCommunicationStatus status_ = GattCommunicationStatus::Success;
  std::vector<std::shared_ptr<GattDescriptor>> descriptors_;
};

class GattReadResult {
 public:
  Result<GattCommunicationStatus> status() const { return status_; }
  Result<Buffer> value() const { return value_; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  GattCommunicationStatus status_ = GattCommunicationStatus::Success;
  Buffer value_;
};

class GattValueChangedEventArgs {
 public:
  Result<Buffer> characteristic_value() const { return value_; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  Buffer value_;
};

class BluetoothLEDevice : public std::enable_shared_from_this<BluetoothLEDevice> {
 public:
  using ConnectionStatusHandler = std::function<Status(const std::shared_ptr<BluetoothLEDevice>&)>;
  ~BluetoothLEDevice();
  Result<std::string> bluetooth_device_id() const;
  Result<ConnectionStatus> connection_status() const;
  Result<EventToken> add_connection_status_changed(ConnectionStatusHandler handler);
  Status remove_connection_status_changed(EventToken token);
  Result<std::string> name() const;
  Result<AsyncOperation<std::shared_ptr<GattDeviceServicesResult>>> get_gatt_services_async(
      BluetoothCacheMode mode);
  Result<std::shared_ptr<DeviceInformation>> device_information() const;
  Status close();

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<detail::DeviceState> device_;
  bool closed_ = false;
  std::mutex close_mutex_;
};

class GattSession : public std::enable_shared_from_this<GattSession> {
 public:
  using MaxPduSizeChangedHandler = std::function<Status(const std::shared_ptr<GattSession>&)>;
  Result<std::uint16_t> max_pdu_size() const;
  Result<EventToken> add_max_pdu_size_changed(MaxPduSizeChangedHandler handler);
  Status remove_max_pdu_size_changed(EventToken token);

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<detail::DeviceState> device_;
};

class GattDeviceService : public std::enable_shared_from_this<GattDeviceService> {
 public:
  Result<Guid> uuid() const { return uuid_; }
  Result<AsyncOperation<std::shared_ptr<GattCharacteristicsResult>>> get_characteristics_async(
      BluetoothCacheMode mode);
  Result<std::shared_ptr<BluetoothLEDevice>> device() const;
  Status close() { return {}; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<detail::DeviceState> device_;
  Guid uuid_;
  std::size_t index_ = 0;  // position in the device's database
};

class GattDescriptor {
 public:
  Result<Guid> uuid() const { return uuid_; }

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  Guid uuid_;
};

class GattCharacteristic : public std::enable_shared_from_this<GattCharacteristic> {
 public:
  using ValueChangedHandler = std::function<Status(const std::shared_ptr<GattCharacteristic>&,
                                                   const GattValueChangedEventArgs*)>;
  Result<Guid> uuid() const { return uuid_; }
  Result<std::uint32_t> characteristic_properties() const { return properties_; }
  Result<AsyncOperation<std::shared_ptr<GattDescriptorsResult>>> get_descriptors_async(
      BluetoothCacheMode mode);
  Result<std::shared_ptr<GattDeviceService>> service() const;
  Result<AsyncOperation<std::shared_ptr<GattReadResult>>> read_value_async(BluetoothCacheMode mode);
  Result<AsyncOperation<GattCommunicationStatus>> write_value_with_option_async(
      const Buffer& value, GattWriteOption option);
  Result<AsyncOperation<GattCommunicationStatus>>
  write_client_characteristic_configuration_descriptor_async(CccdValue value);
  Result<EventToken> add_value_changed(ValueChangedHandler handler);
  Status remove_value_changed(EventToken token);

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Statics;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<detail::DeviceState> device_;
  std::shared_ptr<GattDeviceService> service_;
  Guid uuid_;
  std::uint32_t properties_ = 0;
  std::size_t service_index_ = 0;
  std::size_t index_ = 0;  // position in its service
};

// The runtime's static entry points (radio list, device lookup, sessions,
// watcher activation). A cheap handle; copies share one platform.
class Statics {
 public:
  explicit Statics(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  Result<AsyncOperation<std::vector<std::shared_ptr<Radio>>>> get_radios_async() const;
  Result<std::shared_ptr<AdvertisementWatcher>> create_advertisement_watcher(
      std::shared_ptr<AdvertisementFilter> filter) const;
  // Yields no device (a null handle) when the platform knows no such address.
  Result<AsyncOperation<std::shared_ptr<BluetoothLEDevice>>> device_from_bluetooth_address_async(
      std::uint64_t address) const;
  Result<AsyncOperation<std::shared_ptr<GattSession>>> session_from_device_id_async(
      const std::string& device_id) const;

 private:
  // The platform's own classes build each other's objects.
  friend struct detail::Core;
  friend struct detail::DeviceState;
  friend class Platform;
  friend class SimDevice;
  friend class Radio;
  friend class BluetoothLEDevice;
  friend class GattDeviceService;
  friend class GattCharacteristic;
  friend class DeviceInformation;
  friend class DataReader;
  friend class DeviceInformationPairing;
  std::shared_ptr<detail::Core> core_;
};

}  // namespace solvane::sim_platform
