// Shared test scaffolding: a simulated platform with one scripted device,
// a way to run backend operations to their end, and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "solvane/log/log.hpp"
#include "solvane/runtime/deadline.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/sim_platform/control.hpp"
#include "solvane/testing/run_task.hpp"
#include "winrt/adapter.hpp"

namespace solvane::gattway::testing {

using namespace std::chrono_literals;

using solvane::testing::run;
using solvane::testing::start;
using solvane::testing::wait_until;

// The next value of a stream, past any values it missed; none once closed.
template <class T>
std::optional<T> next(runtime::BroadcastReceiver<T>& stream) {
  return run([](runtime::BroadcastReceiver<T>& s) -> asio::awaitable<std::optional<T>> {
    for (;;) {
      auto v = co_await s.recv();
      if (v) co_return std::move(*v);
      if (std::holds_alternative<runtime::BroadcastClosed>(v.error())) co_return std::nullopt;
    }
  }(stream));
}

// A value held by the stream now, past any values it missed.
template <class T>
std::optional<T> try_next(runtime::BroadcastReceiver<T>& stream) {
  for (;;) {
    auto v = stream.try_recv();
    if (!v) return std::nullopt;
    if (*v) return std::move(**v);
    if (std::holds_alternative<runtime::BroadcastClosed>(v->error())) return std::nullopt;
  }
}

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture : public log::Sink {
 public:
  static LogCapture& instance() {
    static LogCapture* capture = [] {
      auto owned = std::make_unique<LogCapture>();
      auto* raw = owned.get();
      log::install_sink(std::move(owned));
      log::set_max_level(log::Level::Debug);
      return raw;
    }();
    return *capture;
  }
  void write(const log::Record& r) override {
    std::lock_guard lock(mutex_);
    records_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Records at `level` whose message starts with `prefix`.
  std::vector<std::string> find(log::Level level, std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == level && r.message.starts_with(prefix)) out.push_back(r.message);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

inline sim_platform::Guid guid(const Uuid& u) { return uuid_to_guid(u); }
inline Uuid uuid(const char* text) { return *parse_uuid(text); }

// The scripted device's GATT database.
inline const Uuid kService = uuid("4de5a20c-0001-ae19-bf63-0242ac130002");
inline const Uuid kWrite = uuid("4de5a20c-0002-ae19-bf63-0242ac130002");
inline const Uuid kNotify = uuid("4de5a20c-0003-ae19-bf63-0242ac130002");
inline const Uuid kIndicate = uuid("4de5a20c-0004-ae19-bf63-0242ac130002");
inline const Uuid kReadOnly = uuid("4de5a20c-0005-ae19-bf63-0242ac130002");
inline const Uuid kBatteryService = Uuid::from_short(0x180F);
inline const Uuid kBatteryLevel = Uuid::from_short(0x2A19);
inline const Uuid kCccd = Uuid::from_short(0x2902);
inline constexpr std::uint64_t kAddress = 0x0A1B2C3D4E5Full;

inline sim_platform::DeviceSpec device_spec() {
  using F = CharPropFlags;
  sim_platform::DeviceSpec spec;
  spec.address = kAddress;
  spec.name = "Solvane-Band";
  spec.services = {
      {guid(kService),
       {{guid(kWrite), F::WRITE | F::WRITE_WITHOUT_RESPONSE, {}, {}},
        {guid(kNotify), F::NOTIFY, {guid(kCccd)}, {}},
        {guid(kIndicate), F::NOTIFY | F::INDICATE, {guid(kCccd)}, {}},
        {guid(kReadOnly), F::READ, {}, {1, 2, 3}}}},
      {guid(kBatteryService), {{guid(kBatteryLevel), F::READ | F::NOTIFY, {guid(kCccd)}, {87}}}},
  };
  return spec;
}

inline Characteristic characteristic(const Uuid& service, const Uuid& uuid) {
  return Characteristic{uuid, service, {}, {}};
}

// One Bluetooth radio, one scripted device, one adapter scanning with no
// filter and an event stream subscribed before anything happened.
class BackendTest : public ::testing::Test {
 protected:
  BackendTest() {
    LogCapture::instance().clear();
    platform.add_radio(sim_platform::RadioKind::Bluetooth, sim_platform::RadioState::On);
    device = platform.add_device(device_spec());
    timing.pairing_settle_delay = 1ms;
    timing.uncached_discovery_timeout = 5s;
  }

  void SetUp() override {
    Manager manager(platform.statics(), timing);
    auto adapters = run(manager.adapters());
    ASSERT_TRUE(adapters.has_value());
    ASSERT_EQ(adapters->size(), 1u);
    adapter.emplace((*adapters)[0]);
    events.emplace(adapter->events());
  }

  // Advertises and waits for the adapter to know the device.
  Peripheral seen() {
    if (!run(adapter->start_scan({}))) ADD_FAILURE() << "scan did not start";
    device->advertise({.local_name = "Band", .rssi = -50});
    std::optional<Peripheral> p;
    wait_until([&] {
      auto r = run(adapter->peripheral(PeripheralId{*BDAddr::from_u64(kAddress)}));
      if (r) p = *r;
      return r.has_value();
    });
    return *p;
  }

  // A connected peripheral with its services discovered.
  Peripheral ready() {
    auto p = seen();
    EXPECT_TRUE(run(p.connect()).has_value());
    EXPECT_TRUE(run(p.discover_services()).has_value());
    return p;
  }

  // Reads events until one satisfies `match`; returns the ones before it too.
  template <class E>
  E next_event() {
    for (;;) {
      auto e = next<CentralEvent>(*events);
      if (!e) throw std::runtime_error("event stream closed");
      if (auto* hit = std::get_if<E>(&*e)) return *hit;
    }
  }

  sim_platform::Platform platform;  // destroyed last: it owns the platform threads
  std::shared_ptr<sim_platform::SimDevice> device;
  Timing timing;
  std::optional<Adapter> adapter;
  std::optional<EventStream> events;
};

}  // namespace solvane::gattway::testing
