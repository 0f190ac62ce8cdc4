/*
 * Simulates the platform's Bluetooth LE runtime for tests: byte buffers and readers, GUID lists,
 * radios, advertisement watchers, devices, GATT services and characteristics, plus the SimDevice
 * and Platform controls that script them. A Core holds the shared mutex, the registries and the
 * thread pool, and each radio, watcher and device gets its own strand. Every device operation goes
 * through DeviceState::start or schedule: a configured fault is taken first, and the completion is
 * then held, delayed, sent through the link queue, posted as a device event, or, for a plain
 * write, run on the caller's thread. Handlers are always copied under a lock and called after it
 * is released, so a handler may register or remove handlers without deadlocking.
 */
#include <algorithm>
#include <cstdio>
#include <utility>

#include "core.hpp"

namespace solvane::sim_platform {
namespace {

// HRESULTs the simulated runtime reports for its own failures.
constexpr std::int32_t kEBounds = static_cast<std::int32_t>(0x8000000B);
constexpr std::int32_t kRoOriginateClosed = static_cast<std::int32_t>(0x80000013);
constexpr std::int32_t kDeviceNotConnected = static_cast<std::int32_t>(0x8007048F);

// Calls that find their weak core already expired return this error.
PlatformError closed_error() { return {kRoOriginateClosed, "The object has been closed."}; }

// Formats the address as lowercase hex, zero-padded to 12 digits, after the prefix; for example
// 0x1A2B gives "BluetoothLE#000000001a2b". The longest 64-bit value needs 12 + 16 characters plus
// the terminator, which fits in 32.
std::string device_id_of(std::uint64_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "BluetoothLE#%012llx", static_cast<unsigned long long>(address));
  return text;
}

// Reads the text after the prefix as hex, so it reverses device_id_of. std::stoull throws when
// there is no leading digit or the value is out of range, and both cases become nullopt, which
// callers treat as an unknown device.
std::optional<std::uint64_t> address_of_device_id(const std::string& id) {
  constexpr std::string_view prefix = "BluetoothLE#";
  if (!id.starts_with(prefix)) return std::nullopt;
  try {
    return std::stoull(id.substr(prefix.size()), nullptr, 16);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// ---- buffers

Result<DataReader> DataReader::from_buffer(const Buffer& buffer) { return DataReader(buffer); }

// position_ never exceeds the buffer size, because read_bytes only advances it after a bounds
// check, so this subtraction cannot wrap.
std::uint32_t DataReader::unconsumed_buffer_length() const {
  return static_cast<std::uint32_t>(buffer_.data_->size() - position_);
}

// The check is written as a subtraction rather than position_ + size, so a huge request cannot
// overflow it. A failed read leaves position_ where it was.
Status DataReader::read_bytes(std::span<std::uint8_t> out) {
  if (out.size() > buffer_.data_->size() - position_) {
    return std::unexpected(
        PlatformError{kEBounds, "The operation attempted to access data outside the valid range"});
  }
  std::copy_n(buffer_.data_->begin() + static_cast<std::ptrdiff_t>(position_), out.size(),
              out.begin());
  // Advances only after a successful copy, so the next read starts right after these bytes.
  position_ += out.size();
  return {};
}

Result<DataWriter> DataWriter::create() { return DataWriter(); }

// Appends to the pending bytes; it always succeeds.
Status DataWriter::write_bytes(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

// The bytes move into the Buffer and the writer is left empty, so a second detach yields an empty
// buffer.
Result<Buffer> DataWriter::detach_buffer() { return Buffer(std::exchange(bytes_, {})); }

Result<std::uint32_t> GuidList::size() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint32_t>(items_.size());
}

// Bounds are checked under the same mutex that clear takes, so the size cannot change between the
// check and the access.
Result<Guid> GuidList::get_at(std::uint32_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= items_.size()) return std::unexpected(PlatformError{kEBounds, "Index out of range"});
  return items_[index];
}

Status GuidList::clear() {
  std::lock_guard lock(mutex_);
  items_.clear();
  return {};
}

namespace detail {

// ---- core and devices

void Core::deliver_advertisement(std::uint64_t address, const AdvertisementSpec& spec) {
  // One advertisement and one args object are built per call and shared by every watcher's task,
  // so each handler sees the same objects.
  auto adv = std::make_shared<BluetoothLEAdvertisement>();
  adv->local_name_ = spec.local_name;
  for (const auto& [company, data] : spec.manufacturer_data) {
    adv->manufacturer_data_.push_back({company, Buffer(data)});
  }
  for (const auto& [type, data] : spec.data_sections) {
    adv->data_sections_.push_back({type, Buffer(data)});
  }
  adv->service_uuids_->items_ = spec.service_uuids;
  auto args = std::make_shared<AdvertisementReceivedEventArgs>();
  args->address_ = address;
  args->advertisement_ = adv;
  args->rssi_ = spec.rssi;
  args->address_type_ = spec.address_type;
  args->tx_power_ = spec.tx_power;

  // The core mutex guards the watcher list while a task is posted to each watcher's strand.
  std::lock_guard lock(mutex);
  for (const auto& w : watchers) {
    // Queued work holds the core weakly: the platform must be able to go.
    post(w->strand, [weak = weak_from_this(), w, args, stops = w->stops] {
      auto self = weak.lock();
      if (!self) return;
      std::vector<AdvertisementWatcher::ReceivedHandler> handlers;
      std::shared_ptr<AdvertisementWatcher> watcher;
      {
        std::lock_guard lock(self->mutex);
        watcher = w->watcher.lock();
        // Deliveries also end here when the watcher object is gone or is not started at the moment
        // the task runs.
        if (!watcher || !w->started || w->stops != stops) return;
        // Copying the handlers under the lock and calling them afterwards lets a handler add or
        // remove handlers without deadlocking on the core mutex.
        for (const auto& [token, h] : w->handlers) handlers.push_back(h);
      }
      for (const auto& h : handlers) (void)h(*watcher, *args);
    });
  }
}

// A positive times counts down and erases the fault when it reaches zero. A times of zero or less
// never counts down, so that fault applies to every call. For example, with times 2 the first two
// calls get the fault and the third gets nullopt.
std::optional<Fault> DeviceState::take_fault(Operation op) {
  std::lock_guard lock(mutex);
  auto it = faults.find(op);
  if (it == faults.end()) return std::nullopt;
  // The copy is taken before the count changes, so the caller sees the fault as configured.
  Fault fault = it->second;
  if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
  return fault;
}

// The device whose event runs on this thread outside its strand (a write
// taken on the caller's thread), if any.
thread_local const DeviceState* t_inline_event = nullptr;

// Posted as a device event, so status changes reach handlers in order with the device's other
// completions. Senders that have expired are skipped but stay registered.
void DeviceState::raise_connection_status() {
  auto c = core.lock();
  if (!c) return;
  post_event(*c, [self = shared_from_this()] {
    std::vector<
        std::pair<std::shared_ptr<BluetoothLEDevice>, BluetoothLEDevice::ConnectionStatusHandler>>
        calls;
    {
      std::lock_guard lock(self->mutex);
      for (const auto& [token, entry] : self->status_handlers) {
        if (auto sender = entry.first.lock()) calls.emplace_back(sender, entry.second);
      }
    }
    for (const auto& [sender, handler] : calls) (void)handler(sender);
  });
}

// A hold parks finish until release_held or drop_link. A delay waits on the core's timer first.
// Otherwise the completion is posted as a device event straight away, so the caller's thread never
// runs it here.
void DeviceState::schedule(const std::optional<Fault>& fault,
                           std::function<void(bool link_lost)> finish) {
  auto c = core.lock();
  if (!c) return;
  if (fault && fault->hold) {
    std::lock_guard lock(mutex);
    held.push_back(std::move(finish));
    return;
  }
  // run holds the device weakly, so a device destroyed during a delay quietly discards the
  // completion.
  auto run = [weak = weak_from_this(), finish = std::move(finish)] {
    auto self = weak.lock();
    if (!self) return;
    if (auto c = self->core.lock()) self->post_event(*c, [finish] { finish(false); });
  };
  if (fault && fault->delay.count() > 0) {
    c->post_after(fault->delay, std::move(run));
  } else {
    run();
  }
}

// Shared path for GATT operations. with_status builds a result that carries only a communication
// status. succeed builds the real result and runs its side effects. brings_link_up and
// needs_encryption control the link and pairing checks made at completion.
template <class T>
Result<AsyncOperation<T>> DeviceState::start(Operation op, bool brings_link_up,
                                             bool needs_encryption,
                                             std::function<T(GattCommunicationStatus)> with_status,
                                             std::function<T()> succeed,
                                             std::optional<LinkItem> link_item) {
  auto c = core.lock();
  if (!c) return std::unexpected(closed_error());
  const std::optional<Fault> fault = take_fault(op);
  // A call_error fails the call itself: no operation is created, and the fault has still been
  // consumed.
  if (fault && fault->call_error) return std::unexpected(*fault->call_error);
  auto state = c->operation<T>();
  // The checks at completion go in this order: link lost, an early error or status, link up,
  // encryption refusal, late report, then success.
  std::function<void(bool)> finish = [self = shared_from_this(), state, fault, brings_link_up,
                                      needs_encryption, with_status, succeed](bool link_lost) {
    // A link dropped while the operation was held or queued completes it with Unreachable, and the
    // status events that drop_link raises are the only other effect.
    if (link_lost) return state->complete(with_status(GattCommunicationStatus::Unreachable));
    // With a late_report the operation runs in full (the link comes up and succeed's side effects
    // happen), and only its report is delayed and possibly replaced by the fault's error or
    // status.
    const bool late = fault && fault->late_report.count() > 0;
    if (!late && fault && fault->error) return state->complete(std::unexpected(*fault->error));
    if (!late && fault && fault->status) return state->complete(with_status(*fault->status));
    bool came_up = false;
    bool refused = false;
    {
      std::lock_guard lock(self->mutex);
      // Only the operation that finds the link down sets linked and raises the status event, so
      // two racing operations raise it once.
      if (brings_link_up && !self->linked) self->linked = came_up = true;
      // Refusal is checked after the link is raised, so a refused read on an unpaired device still
      // leaves the device connected.
      refused = needs_encryption && self->pairing_required && !self->paired;
    }
    if (came_up) self->raise_connection_status();
    if (refused) {
      return state->complete(std::unexpected(
          PlatformError{kInsufficientEncryption,
                        "The attribute requires encryption before it can be read or written."}));
    }
    if (late) {
      // succeed runs now, so a late write reaches the write handler before its report is
      // delivered.
      Result<T> done = succeed();
      if (fault->error) {
        done = std::unexpected(*fault->error);
      } else if (fault->status) {
        done = with_status(*fault->status);
      }
      // When the core has gone there is no timer left, so the result is reported at once without
      // the delay.
      if (auto c = self->core.lock()) {
        c->post_after(fault->late_report, [state, done] { state->complete(done); });
      } else {
        state->complete(std::move(done));
      }
      return;
    }
    state->complete(succeed());
  };
  // The wrapper runs after the fault's delay or hold. enter_link queues the real finish for its
  // connection event, and when enter_link returns false (pacing is off and nothing is queued, or
  // the core is gone) finish runs at once. A lost link skips the queue.
  if (link_item) {
    // A fault's delay or hold comes first; then the item waits for the link.
    finish = [self = shared_from_this(), item = *link_item, finish](bool link_lost) {
      if (link_lost || !self->enter_link(item, finish)) finish(link_lost);
    };
  }
  // A write with no fault and no pending device events completes on the caller's thread.
  // t_inline_event marks this device so a notification the write handler sends can be delivered
  // inside the same event. When pacing queues the write, this call only enqueues it.
  if (op == Operation::Write && !fault && pending_events.load() == 0) {
    const DeviceState* outer = std::exchange(t_inline_event, this);
    finish(false);
    // Restored rather than cleared, so a nested inline write leaves the outer marker in place.
    t_inline_event = outer;
  } else {
    schedule(fault, std::move(finish));
  }
  // On the inline path the state may already be complete when it is returned.
  return AsyncOperation<T>(state);
}

}  // namespace detail

// ---- radios and watchers

Result<RadioKind> Radio::kind() const {
  // Read under the core mutex because set_radio_state writes these fields under it.
  std::lock_guard lock(core_->mutex);
  return record_->kind;
}

Result<RadioState> Radio::state() const {
  std::lock_guard lock(core_->mutex);
  return record_->state;
}

// Handlers run on the radio's strand when set_radio_state changes the state.
Result<EventToken> Radio::add_state_changed(StateChangedHandler handler) {
  std::lock_guard lock(core_->mutex);
  record_->handlers.push_back(std::move(handler));
  return EventToken{core_->token()};
}

Result<std::shared_ptr<AdvertisementFilter>> AdvertisementWatcher::advertisement_filter() const {
  return state_->filter;
}

Status AdvertisementWatcher::set_scanning_mode(ScanningMode mode) {
  state_->mode = mode;
  return {};
}

Status AdvertisementWatcher::set_allow_extended_advertisements(bool) { return {}; }

// Stored by token under the core mutex, which deliver_advertisement also takes before it copies
// handlers.
Result<EventToken> AdvertisementWatcher::add_received(ReceivedHandler handler) {
  auto core = state_->core.lock();
  if (!core) return std::unexpected(closed_error());
  std::lock_guard lock(core->mutex);
  const auto token = core->token();
  state_->handlers.emplace(token, std::move(handler));
  return EventToken{token};
}

Status AdvertisementWatcher::remove_received(EventToken token) {
  auto core = state_->core.lock();
  if (!core) return std::unexpected(closed_error());
  std::lock_guard lock(core->mutex);
  state_->handlers.erase(token.value);
  return {};
}

// Only advertisements delivered while started reach the handlers.
Status AdvertisementWatcher::start() {
  auto core = state_->core.lock();
  if (!core) return std::unexpected(closed_error());
  std::lock_guard lock(core->mutex);
  state_->started = true;
  return {};
}

// Increments stops so deliveries that are already queued are dropped.
Status AdvertisementWatcher::stop() {
  auto core = state_->core.lock();
  if (!core) return std::unexpected(closed_error());
  std::lock_guard lock(core->mutex);
  state_->started = false;
  ++state_->stops;
  return {};
}

// ---- devices

BluetoothLEDevice::~BluetoothLEDevice() { (void)close(); }

// Derived from the address each time, in the form that session_from_device_id_async parses.
Result<std::string> BluetoothLEDevice::bluetooth_device_id() const {
  std::lock_guard lock(device_->mutex);
  return device_id_of(device_->spec.address);
}

// linked lives in the shared device state, so every object for the same device reports the same
// status.
Result<ConnectionStatus> BluetoothLEDevice::connection_status() const {
  std::lock_guard lock(device_->mutex);
  return device_->linked ? ConnectionStatus::Connected : ConnectionStatus::Disconnected;
}

// The sender is held weakly, so the registration does not keep this object alive; close removes
// this object's entries.
Result<EventToken> BluetoothLEDevice::add_connection_status_changed(
    ConnectionStatusHandler handler) {
  auto core = device_->core.lock();
  if (!core) return std::unexpected(closed_error());
  std::lock_guard lock(device_->mutex);
  const auto token = core->token();
  device_->status_handlers.emplace(token, std::pair(weak_from_this(), std::move(handler)));
  return EventToken{token};
}

Status BluetoothLEDevice::remove_connection_status_changed(EventToken token) {
  std::lock_guard lock(device_->mutex);
  device_->status_handlers.erase(token.value);
  return {};
}

Result<std::string> BluetoothLEDevice::name() const {
  std::lock_guard lock(device_->mutex);
  return device_->spec.name;
}

Result<std::shared_ptr<DeviceInformation>> BluetoothLEDevice::device_information() const {
  auto info = std::make_shared<DeviceInformation>();
  info->device_ = device_;
  return info;
}

// close_mutex_ makes close idempotent, so open_objects drops once per object even when the
// destructor calls close again.
Status BluetoothLEDevice::close() {
  {
    std::lock_guard lock(close_mutex_);
    if (closed_) return {};
    closed_ = true;
  }
  std::lock_guard lock(device_->mutex);
  // Also prunes registrations whose sender has expired.
  std::erase_if(device_->status_handlers, [this](const auto& entry) {
    auto sender = entry.second.first.lock();
    return !sender || sender.get() == this;
  });
  // The platform lets the link go once no object holds the device.
  if (--device_->open_objects == 0) device_->linked = false;
  return {};
}

Result<AsyncOperation<std::shared_ptr<GattDeviceServicesResult>>>
BluetoothLEDevice::get_gatt_services_async(BluetoothCacheMode mode) {
  using R = std::shared_ptr<GattDeviceServicesResult>;
  // Only an uncached query brings the link up, and each mode has its own fault operation.
  const bool uncached = mode == BluetoothCacheMode::Uncached;
  return device_->start<R>(
      uncached ? Operation::ServicesUncached : Operation::ServicesCached, uncached, false,
      [](GattCommunicationStatus status) {
        auto r = std::make_shared<GattDeviceServicesResult>();
        r->status_ = status;
        return r;
      },
      [d = device_] {
        auto r = std::make_shared<GattDeviceServicesResult>();
        std::lock_guard lock(d->mutex);
        for (std::size_t i = 0; i < d->spec.services.size(); ++i) {
          auto s = std::make_shared<GattDeviceService>();
          s->device_ = d;
          s->uuid_ = d->spec.services[i].uuid;
          // The index selects spec.services later, for characteristic lookups.
          s->index_ = i;
          r->services_.push_back(s);
        }
        return r;
      });
}

Result<std::shared_ptr<DeviceInformationPairing>> DeviceInformation::pairing() const {
  auto p = std::make_shared<DeviceInformationPairing>();
  p->device_ = device_;
  return p;
}

Result<bool> DeviceInformationPairing::is_paired() const {
  std::lock_guard lock(device_->mutex);
  return device_->paired;
}

Result<AsyncOperation<std::shared_ptr<DevicePairingResult>>>
DeviceInformationPairing::pair_async() {
  auto core = device_->core.lock();
  if (!core) return std::unexpected(closed_error());
  const std::optional<Fault> fault = device_->take_fault(Operation::Pair);
  if (fault && fault->call_error) return std::unexpected(*fault->call_error);
  auto state = core->operation<std::shared_ptr<DevicePairingResult>>();
  // Pairing bypasses start: there is no link item, no encryption check and no status-only result.
  device_->schedule(fault, [d = device_, state, fault](bool link_lost) {
    // A held pairing released by drop_link fails with a not-connected error.
    if (link_lost) {
      return state->complete(
          std::unexpected(PlatformError{kDeviceNotConnected, "The device is not connected."}));
    }
    if (fault && fault->error) return state->complete(std::unexpected(*fault->error));
    auto result = std::make_shared<DevicePairingResult>();
    std::lock_guard lock(d->mutex);
    // Counted for every completion without an error, including when the device was already paired.
    d->pair_requests++;
    // A paired device reports 3; otherwise the configured pairing_result is reported, and a result
    // of 0 or 3 marks the device paired.
    result->status_ = d->paired ? 3 : d->pairing_result;
    if (result->status_ == 0 || result->status_ == 3) d->paired = true;
    state->complete(result);
  });
  return AsyncOperation<std::shared_ptr<DevicePairingResult>>(state);
}

Result<std::uint16_t> GattSession::max_pdu_size() const {
  std::lock_guard lock(device_->mutex);
  return device_->spec.max_pdu_size;
}

Result<EventToken> GattSession::add_max_pdu_size_changed(MaxPduSizeChangedHandler handler) {
  auto core = device_->core.lock();
  if (!core) return std::unexpected(closed_error());
  std::lock_guard lock(device_->mutex);
  const auto token = core->token();
  // Held weakly, like status handlers; set_max_pdu_size calls the registrations whose sender is
  // still alive.
  device_->pdu_handlers.emplace(token, std::pair(weak_from_this(), std::move(handler)));
  return EventToken{token};
}

Status GattSession::remove_max_pdu_size_changed(EventToken token) {
  std::lock_guard lock(device_->mutex);
  device_->pdu_handlers.erase(token.value);
  return {};
}

// ---- GATT

Result<std::shared_ptr<BluetoothLEDevice>> GattDeviceService::device() const {
  auto core = device_->core.lock();
  if (!core) return std::unexpected(closed_error());
  auto device = std::make_shared<BluetoothLEDevice>();
  device->device_ = device_;
  std::lock_guard lock(device_->mutex);
  // Counted like objects from device_from_bluetooth_address_async, so closing this object releases
  // the link as well.
  device_->open_objects++;
  return device;
}

Result<AsyncOperation<std::shared_ptr<GattCharacteristicsResult>>>
GattDeviceService::get_characteristics_async(BluetoothCacheMode mode) {
  using R = std::shared_ptr<GattCharacteristicsResult>;
  const bool uncached = mode == BluetoothCacheMode::Uncached;
  return device_->start<R>(
      uncached ? Operation::CharacteristicsUncached : Operation::CharacteristicsCached, uncached,
      false,
      [](GattCommunicationStatus status) {
        auto r = std::make_shared<GattCharacteristicsResult>();
        r->status_ = status;
        return r;
      },
      [self = shared_from_this()] {
        auto r = std::make_shared<GattCharacteristicsResult>();
        const auto& d = self->device_;
        std::lock_guard lock(d->mutex);
        // The characteristics are read from the spec when the operation completes, so changes made
        // before then are seen.
        const auto& chars = d->spec.services[self->index_].characteristics;
        for (std::size_t i = 0; i < chars.size(); ++i) {
          auto c = std::make_shared<GattCharacteristic>();
          c->device_ = d;
          c->service_ = self;
          c->uuid_ = chars[i].uuid;
          c->properties_ = chars[i].properties;
          c->service_index_ = self->index_;
          // Together with service_index_, this locates the characteristic's spec entry for
          // descriptors, reads and writes.
          c->index_ = i;
          r->characteristics_.push_back(c);
        }
        return r;
      });
}

Result<std::shared_ptr<GattDeviceService>> GattCharacteristic::service() const { return service_; }

Result<AsyncOperation<std::shared_ptr<GattDescriptorsResult>>>
GattCharacteristic::get_descriptors_async(BluetoothCacheMode mode) {
  using R = std::shared_ptr<GattDescriptorsResult>;
  const bool uncached = mode == BluetoothCacheMode::Uncached;
  return device_->start<R>(
      uncached ? Operation::DescriptorsUncached : Operation::DescriptorsCached, uncached, false,
      [](GattCommunicationStatus status) {
        auto r = std::make_shared<GattDescriptorsResult>();
        r->status_ = status;
        return r;
      },
      [self = shared_from_this()] {
        auto r = std::make_shared<GattDescriptorsResult>();
        std::lock_guard lock(self->device_->mutex);
        const auto& spec =
            self->device_->spec.services[self->service_index_].characteristics[self->index_];
        for (const auto& uuid : spec.descriptors) {
          auto d = std::make_shared<GattDescriptor>();
          d->uuid_ = uuid;
          r->descriptors_.push_back(d);
        }
        return r;
      });
}

Result<AsyncOperation<std::shared_ptr<GattReadResult>>> GattCharacteristic::read_value_async(
    BluetoothCacheMode) {
  using R = std::shared_ptr<GattReadResult>;
  // A read brings the link up and is refused when pairing is required and the device is not
  // paired.
  return device_->start<R>(
      Operation::Read, true, true,
      [](GattCommunicationStatus status) {
        auto r = std::make_shared<GattReadResult>();
        r->status_ = status;
        return r;
      },
      [self = shared_from_this()] {
        auto r = std::make_shared<GattReadResult>();
        std::lock_guard lock(self->device_->mutex);
        // The value is copied at completion, so a set_value made while the read waits is returned.
        r->value_ = Buffer(
            self->device_->spec.services[self->service_index_].characteristics[self->index_].value);
        return r;
      });
}

Result<AsyncOperation<GattCommunicationStatus>> GattCharacteristic::write_value_with_option_async(
    const Buffer& value, GattWriteOption option) {
  // The LinkItem carries the byte count, so with pacing on the completion waits for its connection
  // event.
  return device_->start<GattCommunicationStatus>(
      Operation::Write, true, true, [](GattCommunicationStatus status) { return status; },
      [self = shared_from_this(), value, option] {
        std::function<void(const WrittenValue&)> handler;
        WrittenValue written;
        {
          std::lock_guard lock(self->device_->mutex);
          // The handler is copied under the lock and called outside it, so it may call back into
          // SimDevice.
          handler = self->device_->write_handler;
          written.service = self->device_->spec.services[self->service_index_].uuid;
        }
        written.characteristic = self->uuid_;
        written.value = *value.data_;
        written.option = option;
        // Runs as the device's next event (on its strand, or on the caller's
        // thread when none is pending), so written values arrive in order.
        if (handler) handler(written);
        return GattCommunicationStatus::Success;
      },
      LinkItem{LinkItemKind::Write, value.data_->size()});
}

// Stored by characteristic UUID; notify sends nothing while the value stored there is zero or
// absent.
Result<AsyncOperation<GattCommunicationStatus>>
GattCharacteristic::write_client_characteristic_configuration_descriptor_async(CccdValue value) {
  return device_->start<GattCommunicationStatus>(
      Operation::WriteCccd, true, true, [](GattCommunicationStatus status) { return status; },
      [self = shared_from_this(), value] {
        std::lock_guard lock(self->device_->mutex);
        self->device_->cccd[self->uuid_] = static_cast<std::int32_t>(value);
        return GattCommunicationStatus::Success;
      });
}

Result<EventToken> GattCharacteristic::add_value_changed(ValueChangedHandler handler) {
  auto core = device_->core.lock();
  if (!core) return std::unexpected(closed_error());
  std::lock_guard lock(device_->mutex);
  const auto token = core->token();
  // The characteristic UUID is stored, so notify reaches every characteristic object with that
  // UUID.
  device_->value_handlers.emplace(
      token, detail::ValueChangedRegistration{uuid_, weak_from_this(), std::move(handler)});
  return EventToken{token};
}

Status GattCharacteristic::remove_value_changed(EventToken token) {
  std::lock_guard lock(device_->mutex);
  device_->value_handlers.erase(token.value);
  return {};
}

// ---- statics

Result<AsyncOperation<std::vector<std::shared_ptr<Radio>>>> Statics::get_radios_async() const {
  // Completes before returning: with the error set by fail_radio_list, or with one Radio per
  // record.
  auto state = core_->operation<std::vector<std::shared_ptr<Radio>>>();
  std::lock_guard lock(core_->mutex);
  if (core_->radio_list_error) {
    state->complete(std::unexpected(*core_->radio_list_error));
  } else {
    std::vector<std::shared_ptr<Radio>> radios;
    for (const auto& record : core_->radios) {
      auto radio = std::make_shared<Radio>();
      radio->core_ = core_;
      radio->record_ = record;
      radios.push_back(radio);
    }
    state->complete(std::move(radios));
  }
  return AsyncOperation<std::vector<std::shared_ptr<Radio>>>(state);
}

Result<std::shared_ptr<AdvertisementWatcher>> Statics::create_advertisement_watcher(
    std::shared_ptr<AdvertisementFilter> filter) const {
  // The core holds the watcher state strongly and the state holds the watcher weakly, so dropping
  // the watcher ends its deliveries.
  auto watcher = std::make_shared<AdvertisementWatcher>();
  auto state = std::make_shared<detail::WatcherState>();
  state->core = core_;
  state->watcher = watcher;
  state->filter = std::move(filter);
  state->strand = core_->make_strand();
  watcher->state_ = state;
  std::lock_guard lock(core_->mutex);
  // Entries of watchers that are gone are pruned here, at the next creation.
  std::erase_if(core_->watchers, [](const auto& w) { return w->watcher.expired(); });
  core_->watchers.push_back(state);
  return watcher;
}

namespace {

// Returns nullptr for an unknown address, which device_object turns into an empty result.
std::shared_ptr<detail::DeviceState> find_device(detail::Core& core, std::uint64_t address) {
  std::lock_guard lock(core.mutex);
  auto it = core.devices.find(address);
  return it == core.devices.end() ? nullptr : it->second;
}

// An object of `device` made by an operation of the statics: a device the
// platform does not know yields an empty pointer at once.
template <class R, class Make>
Result<AsyncOperation<R>> device_object(detail::Core& core,
                                        std::shared_ptr<detail::DeviceState> device, Operation op,
                                        Make make) {
  // An unknown device completes at once with an empty pointer rather than an error, and no fault
  // is taken.
  auto state = core.operation<R>();
  if (!device) {
    state->complete(R{});
    return AsyncOperation<R>(state);
  }
  const std::optional<Fault> fault = device->take_fault(op);
  if (fault && fault->call_error) return std::unexpected(*fault->call_error);
  // The lost-link flag is ignored: a held lookup released by drop_link still yields its object.
  device->schedule(fault, [device, state, fault, make](bool) {
    if (fault && fault->error) return state->complete(std::unexpected(*fault->error));
    state->complete(make(device));
  });
  return AsyncOperation<R>(state);
}

}  // namespace

Result<AsyncOperation<std::shared_ptr<BluetoothLEDevice>>>
Statics::device_from_bluetooth_address_async(std::uint64_t address) const {
  return device_object<std::shared_ptr<BluetoothLEDevice>>(
      *core_, find_device(*core_, address), Operation::FromAddress,
      [](const std::shared_ptr<detail::DeviceState>& device) {
        auto object = std::make_shared<BluetoothLEDevice>();
        object->device_ = device;
        std::lock_guard lock(device->mutex);
        device->open_objects++;
        return object;
      });
}

Result<AsyncOperation<std::shared_ptr<GattSession>>> Statics::session_from_device_id_async(
    const std::string& device_id) const {
  // A malformed id gives no address and so the same empty result as an unknown device. Sessions
  // are not counted in open_objects.
  const auto address = address_of_device_id(device_id);
  return device_object<std::shared_ptr<GattSession>>(
      *core_, address ? find_device(*core_, *address) : nullptr, Operation::SessionFromId,
      [](const std::shared_ptr<detail::DeviceState>& device) {
        auto session = std::make_shared<GattSession>();
        session->device_ = device;
        return session;
      });
}

// ---- control

std::uint64_t SimDevice::address() const {
  std::lock_guard lock(state_->mutex);
  return state_->spec.address;
}

void SimDevice::advertise(const AdvertisementSpec& advertisement) {
  std::uint64_t address;
  {
    std::lock_guard lock(state_->mutex);
    // Kept so that set_rssi can resend the same advertisement.
    state_->last_advertisement = advertisement;
    address = state_->spec.address;
  }
  if (auto core = state_->core.lock()) core->deliver_advertisement(address, advertisement);
}

// Before any advertise, this resends a default AdvertisementSpec with only the RSSI set.
void SimDevice::set_rssi(std::int16_t rssi) {
  AdvertisementSpec advertisement;
  {
    std::lock_guard lock(state_->mutex);
    advertisement = state_->last_advertisement;
  }
  advertisement.rssi = rssi;
  advertise(advertisement);
}

void SimDevice::set_name(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->spec.name = std::move(name);
}

// The event is posted even when the size does not change.
void SimDevice::set_max_pdu_size(std::uint16_t size) {
  {
    std::lock_guard lock(state_->mutex);
    state_->spec.max_pdu_size = size;
  }
  auto core = state_->core.lock();
  if (!core) return;
  state_->post_event(*core, [d = state_] {
    std::vector<std::pair<std::shared_ptr<GattSession>, GattSession::MaxPduSizeChangedHandler>>
        calls;
    {
      std::lock_guard lock(d->mutex);
      for (const auto& [token, entry] : d->pdu_handlers) {
        if (auto sender = entry.first.lock()) calls.emplace_back(sender, entry.second);
      }
    }
    for (const auto& [sender, handler] : calls) (void)handler(sender);
  });
}

void SimDevice::require_pairing(bool required) {
  std::lock_guard lock(state_->mutex);
  state_->pairing_required = required;
}

void SimDevice::set_paired(bool paired) {
  std::lock_guard lock(state_->mutex);
  state_->paired = paired;
}

bool SimDevice::paired() const {
  std::lock_guard lock(state_->mutex);
  return state_->paired;
}

void SimDevice::set_pairing_result(DevicePairingResultStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->pairing_result = status;
}

int SimDevice::pair_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->pair_requests;
}

// Replaces any fault already set for the operation.
void SimDevice::set_fault(Operation operation, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[operation] = std::move(fault);
}

void SimDevice::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

std::size_t SimDevice::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held.size();
}

// Swapped out under the lock so new holds can queue while these run. Each completes as a device
// event in order; if the core is gone they are discarded uncalled.
void SimDevice::release_held() {
  std::vector<std::function<void(bool)>> held;
  {
    std::lock_guard lock(state_->mutex);
    held.swap(state_->held);
  }
  auto core = state_->core.lock();
  if (!core) return;
  for (auto& finish : held) state_->post_event(*core, [finish] { finish(false); });
}

bool SimDevice::linked() const {
  std::lock_guard lock(state_->mutex);
  return state_->linked;
}

// Unchanged values return early, so handlers only see real transitions.
void SimDevice::set_linked(bool linked) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->linked == linked) return;
    state_->linked = linked;
  }
  state_->raise_connection_status();
}

// The status event is posted before the held completions. Held operations see link_lost, which
// start reports as Unreachable and pairing reports as not connected. The link queue is then
// emptied the same way.
void SimDevice::drop_link() {
  std::vector<std::function<void(bool)>> held;
  {
    std::lock_guard lock(state_->mutex);
    state_->linked = false;
    held.swap(state_->held);
  }
  state_->raise_connection_status();
  auto core = state_->core.lock();
  if (!core) return;
  for (auto& finish : held) state_->post_event(*core, [finish] { finish(true); });
  state_->drop_link_queue();
}

// The return value is the number of matching registrations at call time, counting ones whose
// sender has since expired. It is 0 when the core is gone, the link is down, or the CCCD is zero
// or absent.
std::size_t SimDevice::notify(const Guid& characteristic, const Bytes& value) {
  auto core = state_->core.lock();
  if (!core) return 0;
  std::size_t reached = 0;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->cccd.find(characteristic);
    if (!state_->linked || it == state_->cccd.end() || it->second == 0) return 0;
    for (const auto& [token, r] : state_->value_handlers) {
      if (r.characteristic == characteristic) reached++;
    }
  }
  auto args = std::make_shared<GattValueChangedEventArgs>();
  args->value_ = Buffer(value);
  std::function<void(bool)> deliver = [d = state_, characteristic, args](bool link_lost) {
    // A notification queued when the link drops is discarded without calling anyone.
    if (link_lost) return;
    std::vector<
        std::pair<std::shared_ptr<GattCharacteristic>, GattCharacteristic::ValueChangedHandler>>
        calls;
    {
      std::lock_guard lock(d->mutex);
      for (const auto& [token, r] : d->value_handlers) {
        if (r.characteristic != characteristic) continue;
        if (auto sender = r.sender.lock()) calls.emplace_back(sender, r.handler);
      }
    }
    for (const auto& [sender, handler] : calls) (void)handler(sender, args.get());
  };
  // With pacing on, enter_link queues the delivery for its connection event. Without pacing it
  // returns false and delivery happens here instead.
  if (!state_->enter_link({LinkItemKind::Notification, value.size()}, deliver)) {
    // An answer the device gives while it takes a write on the caller's
    // thread goes out within that same event.
    if (detail::t_inline_event == state_.get() && state_->pending_events.load() == 0) {
      deliver(false);
    } else {
      state_->post_event(*core, [deliver] { deliver(false); });
    }
  }
  return reached;
}

// 0 for a characteristic whose CCCD was never written.
std::int32_t SimDevice::cccd(const Guid& characteristic) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->cccd.find(characteristic);
  return it == state_->cccd.end() ? 0 : it->second;
}

std::size_t SimDevice::value_changed_handlers(const Guid& characteristic) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->value_handlers.begin(), state_->value_handlers.end(),
                    [&](const auto& e) { return e.second.characteristic == characteristic; }));
}

void SimDevice::set_write_handler(std::function<void(const WrittenValue&)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->write_handler = std::move(handler);
}

// Updates every characteristic with this UUID, across all services.
void SimDevice::set_value(const Guid& characteristic, Bytes value) {
  std::lock_guard lock(state_->mutex);
  for (auto& service : state_->spec.services) {
    for (auto& c : service.characteristics) {
      if (c.uuid == characteristic) c.value = value;
    }
  }
}

Platform::Platform() : core_(std::make_shared<detail::Core>()) {}

// The pool is stopped and joined first, so no queued task runs while handlers are dropped.
Platform::~Platform() {
  core_->stopped = true;
  core_->pool.stop();
  core_->pool.join();
  // Registered handlers may hold what holds the platform (an adapter keeps
  // the platform's entry points): drop them, outside the locks, so nothing
  // keeps the other alive.
  std::vector<std::function<void()>> keep;
  // Devices are copied out so that each device mutex is taken without the core mutex held.
  std::vector<std::shared_ptr<detail::DeviceState>> devices;
  {
    std::lock_guard lock(core_->mutex);
    for (auto& radio : core_->radios) {
      // The empty lambda only carries the moved handlers past the lock; they are destroyed when
      // keep goes out of scope.
      keep.emplace_back([h = std::exchange(radio->handlers, {})] {});
    }
    for (auto& watcher : core_->watchers) {
      keep.emplace_back([h = std::exchange(watcher->handlers, {})] {});
    }
    for (auto& [address, device] : core_->devices) devices.push_back(device);
  }
  for (auto& device : devices) {
    std::lock_guard lock(device->mutex);
    keep.emplace_back(
        [h = std::exchange(device->held, {}), s = std::exchange(device->status_handlers, {}),
         p = std::exchange(device->pdu_handlers, {}), v = std::exchange(device->value_handlers, {}),
         w = std::exchange(device->write_handler, {}),
         l = std::exchange(device->link_queue, {})] {});
  }
}

// The statics share the core, so everything they create sees this platform's devices and radios.
Statics Platform::statics() const { return Statics(core_); }

std::size_t Platform::add_radio(RadioKind kind, RadioState state) {
  auto record = std::make_shared<detail::RadioRecord>();
  record->kind = kind;
  record->state = state;
  record->strand = core_->make_strand();
  std::lock_guard lock(core_->mutex);
  core_->radios.push_back(record);
  // The index returned here is what set_radio_state takes.
  return core_->radios.size() - 1;
}

void Platform::set_radio_state(std::size_t index, RadioState state) {
  std::shared_ptr<detail::RadioRecord> record;
  {
    std::lock_guard lock(core_->mutex);
    // at() throws for an index that add_radio never returned.
    record = core_->radios.at(index);
    record->state = state;
  }
  // Runs on the radio's strand, so state-change handlers for one radio run in order.
  core_->post(record->strand, [weak = std::weak_ptr(core_), record] {
    auto core = weak.lock();
    if (!core) return;
    std::vector<Radio::StateChangedHandler> handlers;
    {
      std::lock_guard lock(core->mutex);
      handlers = record->handlers;
    }
    Radio radio;
    radio.core_ = core;
    radio.record_ = record;
    for (const auto& h : handlers) (void)h(radio);
  });
}

void Platform::fail_radio_list(std::optional<PlatformError> error) {
  std::lock_guard lock(core_->mutex);
  core_->radio_list_error = std::move(error);
}

std::shared_ptr<SimDevice> Platform::add_device(DeviceSpec spec) {
  auto state = std::make_shared<detail::DeviceState>();
  state->core = core_;
  state->strand = core_->make_strand();
  state->spec = std::move(spec);
  std::lock_guard lock(core_->mutex);
  // An address already in use is replaced; lookups then find only the new device.
  core_->devices[state->spec.address] = state;
  return std::make_shared<SimDevice>(state);
}

std::size_t Platform::received_handlers() const {
  std::lock_guard lock(core_->mutex);
  std::size_t n = 0;
  for (const auto& w : core_->watchers) {
    // Only handlers of watchers that still exist are counted, even before pruning.
    if (!w->watcher.expired()) n += w->handlers.size();
  }
  return n;
}

}  // namespace solvane::sim_platform
