// Internal state of the simulated platform.
#pragma once

#include <asio/defer.hpp>
#include <asio/execution/relationship.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "solvane/sim_platform/control.hpp"
#include "solvane/sim_platform/platform.hpp"

namespace solvane::sim_platform::detail {

// Work a platform thread hands on (the next event of a device, an
// operation's completion) runs on that same thread once its current event
// ends, rather than waking the other thread for it: posts are deferred, and
// a strand passes the hint on when it runs its next queued event.
using PoolExecutor = decltype(asio::prefer(std::declval<asio::thread_pool::executor_type>(),
                                           asio::execution::relationship.continuation));
using Strand = asio::strand<PoolExecutor>;

struct RadioRecord {
  RadioKind kind;
  RadioState state;
  std::vector<Radio::StateChangedHandler> handlers;
  std::shared_ptr<Strand> strand;
};

struct WatcherState {
  std::weak_ptr<Core> core;
  std::weak_ptr<AdvertisementWatcher> watcher;
  std::shared_ptr<AdvertisementFilter> filter;
  std::shared_ptr<Strand> strand;
  std::map<std::int64_t, AdvertisementWatcher::ReceivedHandler> handlers;
  bool started = false;
  // Counts stops: an advertisement queued before a stop is not delivered
  // to the scan started after it.
  std::uint64_t stops = 0;
  ScanningMode mode = ScanningMode::Passive;
};

struct Core : std::enable_shared_from_this<Core> {
  asio::thread_pool pool{2};
  std::atomic<bool> stopped{false};
  mutable std::mutex mutex;  // guards everything below
  std::vector<std::shared_ptr<RadioRecord>> radios;
  std::optional<PlatformError> radio_list_error;
  std::map<std::uint64_t, std::shared_ptr<DeviceState>> devices;
  std::vector<std::shared_ptr<WatcherState>> watchers;
  std::atomic<std::int64_t> next_token{1};

  std::int64_t token() { return next_token.fetch_add(1); }
  std::shared_ptr<Strand> make_strand() {
    return std::make_shared<Strand>(asio::make_strand(
        asio::prefer(pool.get_executor(), asio::execution::relationship.continuation)));
  }
  void post(std::function<void()> fn) {
    if (!stopped) asio::defer(pool, std::move(fn));
  }
  void post(const std::shared_ptr<Strand>& strand, std::function<void()> fn) {
    if (!stopped) asio::defer(*strand, std::move(fn));
  }
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    if (stopped) return;
    auto timer = std::make_shared<asio::steady_timer>(pool, delay);
    timer->async_wait([timer, fn = std::move(fn)](const asio::error_code& ec) {
      if (!ec) fn();
    });
  }
  void post_at(std::chrono::steady_clock::time_point when, std::function<void()> fn) {
    if (stopped) return;
    auto timer = std::make_shared<asio::steady_timer>(pool, when);
    timer->async_wait([timer, fn = std::move(fn)](const asio::error_code& ec) {
      if (!ec) fn();
    });
  }
  template <class T>
  std::shared_ptr<OperationState<T>> operation() {
    return std::make_shared<OperationState<T>>();
  }
  void deliver_advertisement(std::uint64_t address, const AdvertisementSpec& spec);
};

struct ValueChangedRegistration {
  Guid characteristic;
  std::weak_ptr<GattCharacteristic> sender;
  GattCharacteristic::ValueChangedHandler handler;
};

struct DeviceState : std::enable_shared_from_this<DeviceState> {
  std::weak_ptr<Core> core;
  std::shared_ptr<Strand> strand;  // every event of this device, in order
  // Events posted to the strand that have not finished yet. While there are
  // none, a write without a fault runs on the caller's thread: it is the
  // next event in order anyway, and the hand-over to a platform thread and
  // back would cost two thread wake-ups per written piece.
  std::atomic<std::size_t> pending_events{0};
  mutable std::mutex mutex;  // guards everything below
  DeviceSpec spec;
  AdvertisementSpec last_advertisement;
  bool linked = false;
  bool paired = false;
  bool pairing_required = false;
  DevicePairingResultStatus pairing_result = 0;
  int pair_requests = 0;
  std::map<Operation, Fault> faults;
  std::vector<std::function<void(bool link_lost)>> held;
  std::size_t open_objects = 0;
  std::map<std::int64_t,
           std::pair<std::weak_ptr<BluetoothLEDevice>, BluetoothLEDevice::ConnectionStatusHandler>>
      status_handlers;
  std::map<std::int64_t,
           std::pair<std::weak_ptr<GattSession>, GattSession::MaxPduSizeChangedHandler>>
      pdu_handlers;
  std::map<std::int64_t, ValueChangedRegistration> value_handlers;
  std::map<Guid, std::int32_t> cccd;
  std::function<void(const WrittenValue&)> write_handler;
  // Link pacing: the schedule while paced, the moment its grid starts, what
  // it carried, and the items waiting for their connection event, due times
  // never decreasing so that they leave in the order they came.
  struct LinkWait {
    std::chrono::steady_clock::time_point due;
    std::function<void(bool link_lost)> run;
  };
  LinkPacing link_pacing;
  std::optional<LinkSchedule> link_schedule;
  std::chrono::steady_clock::time_point link_origin;
  std::vector<LinkItem> link_trace;
  std::deque<LinkWait> link_queue;

  // Posts one event of this device to its strand.
  template <class Event>
  void post_event(Core& c, Event event) {
    pending_events.fetch_add(1);
    c.post(strand, [self = shared_from_this(), event = std::move(event)]() mutable {
      event();
      self->pending_events.fetch_sub(1);
    });
  }
  // Takes the fault that applies to the next `op`, if any; locks mutex.
  std::optional<Fault> take_fault(Operation op);
  // Raises ConnectionStatusChanged on every registered device object.
  void raise_connection_status();
  // Runs `finish` as the operation's completion: at once, after the fault's
  // delay, or when released. `finish` gets whether the link dropped first.
  void schedule(const std::optional<Fault>& fault, std::function<void(bool link_lost)> finish);
  // Queues an item on the paced link: `run` runs on the device strand when
  // the link has carried it, or with true when the link drops first. False,
  // leaving `run` to the caller, when the link is unpaced and idle.
  bool enter_link(LinkItem item, const std::function<void(bool link_lost)>& run);
  // Hands the items whose connection event has come to the device strand.
  void drain_link();
  // Runs every waiting item as lost; the link starts over idle.
  void drop_link_queue();
  // Starts one asynchronous GATT operation of this device; with `link_item`
  // it passes the paced link before it completes.
  template <class T>
  Result<AsyncOperation<T>> start(Operation op, bool brings_link_up, bool needs_encryption,
                                  std::function<T(GattCommunicationStatus)> with_status,
                                  std::function<T()> succeed,
                                  std::optional<LinkItem> link_item = std::nullopt);
};

}  // namespace solvane::sim_platform::detail
