// Scripting side of the simulated Bluetooth platform: radios, peripherals
// with a GATT database, advertisements, faults, pairing demands, link loss
// and notifications. Tests and simulated device models drive the platform
// through this API; the backend sees only platform.hpp.
//
// Every call here may be made from any thread. The events a call causes are
// delivered later on platform threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "solvane/sim_platform/platform.hpp"

namespace solvane::sim_platform {

// The HRESULT a GATT operation completes with on an unpaired device that
// demands encryption (ATT error 0x0F).
inline constexpr std::int32_t kInsufficientEncryption = static_cast<std::int32_t>(0x8065000F);

struct CharacteristicSpec {
  Guid uuid;
  std::uint32_t properties = 0;  // GATT property bits
  std::vector<Guid> descriptors;
  Bytes value;  // what a read returns
};

struct ServiceSpec {
  Guid uuid;
  std::vector<CharacteristicSpec> characteristics;
};

struct DeviceSpec {
  std::uint64_t address = 0;
  std::string name{};  // the device's own name; may differ from the advertised one
  std::vector<ServiceSpec> services{};
  std::uint16_t max_pdu_size = 247;
};

struct AdvertisementSpec {
  std::string local_name{};
  std::vector<std::pair<std::uint16_t, Bytes>> manufacturer_data{};
  std::vector<std::pair<std::uint8_t, Bytes>> data_sections{};  // (type, bytes)
  std::vector<Guid> service_uuids{};
  std::int16_t rssi = -60;
  std::optional<std::int16_t> tx_power{};
  AdvertisementAddressType address_type = AdvertisementAddressType::Public;
};

// The platform operations a fault can be attached to.
enum class Operation {
  FromAddress,
  SessionFromId,
  ServicesUncached,
  ServicesCached,
  CharacteristicsUncached,
  CharacteristicsCached,
  DescriptorsUncached,
  DescriptorsCached,
  Read,
  Write,
  WriteCccd,
  Pair,
};

// How an operation misbehaves. The first that applies wins: `call_error`
// makes the call itself fail; otherwise the operation completes (after
// `delay`, or when released if `hold`) with `error`, else with `status`.
// A held operation also completes, with Unreachable, when the link drops.
// With `late_report` the operation takes effect when it runs (a write
// reaches the device, which may answer at once) and reports its completion,
// with `error` or `status` when given, only that much later.
struct Fault {
  std::optional<PlatformError> call_error{};
  std::optional<PlatformError> error{};
  std::optional<GattCommunicationStatus> status{};
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds late_report{0};
  bool hold = false;
  int times = -1;  // operations it applies to; -1 for every one
};

// One value written to a characteristic of a simulated peripheral.
struct WrittenValue {
  Guid service;
  Guid characteristic;
  Bytes value;
  GattWriteOption option = GattWriteOption::WriteWithResponse;
};

// How fast the link to a device carries bytes. Writes and notifications
// share it, in the order they are sent: an item is taken at the first
// connection event at or after the link is free (or when it is sent, if that
// is later), occupies the link for bytes / bytes_per_second, and completes
// (a write reaches the device and reports) or is delivered (a notification)
// at the first connection event after its take by which its bytes have
// gone. Connection events lie on a grid of `interval` from the moment pacing
// was set.
struct LinkPacing {
  double bytes_per_second = 0;  // 0: unpaced
  std::chrono::nanoseconds interval{0};
};

enum class LinkItemKind { Write, Notification };

// One item the paced link carried: a write of one value or a notification.
struct LinkItem {
  LinkItemKind kind = LinkItemKind::Write;
  std::size_t bytes = 0;
  bool operator==(const LinkItem&) const = default;
};

// The link timing above as a pure function of send times, shared by the
// simulated link and the floor below so the two cannot drift apart.
// Throws std::invalid_argument unless the rate is positive and finite and
// the interval positive.
class LinkSchedule {
 public:
  explicit LinkSchedule(LinkPacing pacing);
  // When an item of `bytes` sent at `sent` (both since the grid's origin)
  // completes. Items are sent in time order.
  std::chrono::nanoseconds take(std::size_t bytes, std::chrono::nanoseconds sent);

 private:
  LinkPacing pacing_;
  std::chrono::nanoseconds free_at_{0};
};

// The time `trace` takes on a link paced as `pacing` when the first item is
// sent at a connection event and every next one the moment the one before
// completed: the floor a real run with host time between items cannot beat.
std::chrono::nanoseconds link_floor(std::span<const LinkItem> trace, const LinkPacing& pacing);

// A simulated peripheral. Thread-safe.
class SimDevice {
 public:
  explicit SimDevice(std::shared_ptr<detail::DeviceState> state) : state_(std::move(state)) {}

  std::uint64_t address() const;

  // Sends one advertisement to every started watcher.
  void advertise(const AdvertisementSpec& advertisement);
  // Advertises the last advertisement again with another signal strength.
  void set_rssi(std::int16_t rssi);

  void set_name(std::string name);
  void set_max_pdu_size(std::uint16_t size);

  // While required and not paired, reads, writes and configuration writes
  // complete with kInsufficientEncryption.
  void require_pairing(bool required);
  void set_paired(bool paired);
  bool paired() const;
  // The status the next pairings end with (Paired 0 by default); only 0 and
  // 3 leave the device paired.
  void set_pairing_result(DevicePairingResultStatus status);
  int pair_requests() const;

  void set_fault(Operation operation, Fault fault);
  void clear_faults();
  // Operations held by a fault that have not completed yet.
  std::size_t held() const;
  // Completes every held operation as if it had not been held.
  void release_held();

  // Whether the link is up. GATT operations bring it up; closing the last
  // device object or dropping it takes it down.
  bool linked() const;
  // Brings the link up from outside (another application holds it).
  void set_linked(bool linked);
  // The link drops now: connection-status events, held operations complete
  // with Unreachable.
  void drop_link();

  // Notifies or indicates a value to every handler registered on the
  // characteristic, when the link is up and the client enabled it. Returns
  // the number of handlers it is delivered to.
  std::size_t notify(const Guid& characteristic, const Bytes& value);
  // The client configuration value last written to the characteristic.
  std::int32_t cccd(const Guid& characteristic) const;
  // Value-changed handlers registered on the characteristic.
  std::size_t value_changed_handlers(const Guid& characteristic) const;

  // Paces the writes to and the notifications from this device from now on
  // (see LinkPacing); a rate of 0 turns pacing off. Change it while the link
  // is idle: items already waiting keep their times. Throws
  // std::invalid_argument for a negative or non-finite rate, or a paced link
  // without a positive interval.
  void set_link_pacing(LinkPacing pacing);
  LinkPacing link_pacing() const;
  // The items the link carried while paced, in the order it took them.
  std::vector<LinkItem> link_trace() const;
  void clear_link_trace();

  // Receives every value written to a characteristic, on a platform thread.
  void set_write_handler(std::function<void(const WrittenValue&)> handler);
  void set_value(const Guid& characteristic, Bytes value);

 private:
  std::shared_ptr<detail::DeviceState> state_;
};

// The simulated platform. Owns the platform threads: destroying it stops
// them, and handlers that were not run by then are dropped.
class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Statics statics() const;

  // Adds a radio; returns its index in the radio list.
  std::size_t add_radio(RadioKind kind, RadioState state);
  // Changes a radio's state and raises its StateChanged event.
  void set_radio_state(std::size_t index, RadioState state);
  // Makes the radio list query fail (or succeed again with none).
  void fail_radio_list(std::optional<PlatformError> error);

  std::shared_ptr<SimDevice> add_device(DeviceSpec spec);

  // Number of Received handlers registered on all watchers.
  std::size_t received_handlers() const;

 private:
  std::shared_ptr<detail::Core> core_;
};

}  // namespace solvane::sim_platform
