// A simulated platform with one simulated headband, the device link
// initialised on it, and recorders for the BLE callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "solvane/engine/callbacks.hpp"
#include "solvane/gattway/platform.hpp"
#include "solvane/link/link.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"
#include "solvane/qx_ble_core/scan.hpp"
#include "solvane/qx_ble_core/state.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/sim_headband/headband.hpp"
#include "solvane/sim_platform/control.hpp"
#include "solvane/testing/device_frames.hpp"
#include "solvane/testing/run_task.hpp"

namespace solvane::link::testing {

using namespace std::chrono_literals;

// A guard against a hung operation, not a measured time.
inline constexpr auto kGuard = 20s;

using solvane::testing::run;
using solvane::testing::start;
using solvane::testing::wait_until;

// What the BLE and engine callbacks delivered, in order.
struct Recorder {
  // Guards every vector below: callbacks append from the threads they run on while the test reads.
  std::mutex mutex;
  // Pairs of device id and state number, compared against kConnecting through kDisconnected.
  std::vector<std::pair<std::string, int>> states;
  std::vector<std::pair<std::string, int>> battery;
  std::vector<std::pair<std::string, solvane::qx_ble_core::BLEDeviceInfo>> infos;
  std::vector<std::string> json;

  // Returns a copy taken under the lock, so callers can iterate while callbacks keep appending.
  // The argument must be one of this recorder's own vectors.
  template <class T>
  std::vector<T> copy(std::vector<T>& v) {
    std::lock_guard lock(mutex);
    return v;
  }
  // Matches the id text exactly. The callbacks report the address's canonical text, so an id
  // spelled another way finds nothing.
  std::vector<int> state_list(const std::string& id) {
    std::vector<int> out;
    for (auto& [i, s] : copy(states)) {
      if (i == id) out.push_back(s);
    }
    return out;
  }
};

inline constexpr int kConnecting = 0, kConnected = 1, kDisconnecting = 2, kDisconnected = 3;

class BleTest : public ::testing::Test {
 protected:
  // The log sink and level are set before SetUp initialises the adapter. The radio is switched on
  // so initialisation finds an adapter.
  BleTest() {
    log = &solvane::testing::RecordingSink::install();
    log::set_max_level(log::Level::Debug);
    platform.add_radio(sim_platform::RadioKind::Bluetooth, sim_platform::RadioState::On);
  }

  void SetUp() override {
    solvane::gattway::use_bluetooth_platform(
        platform.statics(), {.uncached_discovery_timeout = 5s, .pairing_settle_delay = 1ms});
    // Initialisation also installs the link's received-data and link-loss hooks.
    ASSERT_TRUE(run(initialize_central_adapter()).has_value());
    // Each callback holds its own shared_ptr to the recorder, so it never refers to a destroyed
    // fixture member while it stays registered.
    auto r = recorder;
    solvane::qx_ble_core::CONNECTION_STATE_CALLBACK().replace([r](std::string id, std::uint8_t s) {
      std::lock_guard lock(r->mutex);
      r->states.emplace_back(std::move(id), s);
    });
    solvane::qx_ble_core::BATTERY_LEVEL_CALLBACK().replace([r](std::string id, std::uint8_t l) {
      std::lock_guard lock(r->mutex);
      r->battery.emplace_back(std::move(id), l);
    });
    engine::DEVICE_INFO_CALLBACK().replace(
        [r](std::string id, solvane::qx_ble_core::BLEDeviceInfo i) {
          std::lock_guard lock(r->mutex);
          r->infos.emplace_back(std::move(id), std::move(i));
        });
    engine::MESSAGE_JSON_CALLBACK().replace([r](std::string, std::string j) {
      std::lock_guard lock(r->mutex);
      r->json.push_back(std::move(j));
    });
    // Drops the set-up records, so each test's log checks see only its own output.
    log->take();
  }

  // Only these four callbacks are emptied. The received-data and link-loss hooks from
  // initialisation stay installed for the next test.
  void TearDown() override {
    solvane::qx_ble_core::CONNECTION_STATE_CALLBACK().empty();
    solvane::qx_ble_core::BATTERY_LEVEL_CALLBACK().empty();
    engine::DEVICE_INFO_CALLBACK().empty();
    engine::MESSAGE_JSON_CALLBACK().empty();
  }

  // A headband the adapter has seen advertise.
  std::unique_ptr<sim_headband::Headband> band(sim_headband::HeadbandSpec spec = {}) {
    auto b = std::make_unique<sim_headband::Headband>(platform, std::move(spec));
    seen(*b);
    return b;
  }

  // Scans until the adapter knows the headband (again, after a link loss
  // removed it).
  void seen(sim_headband::Headband& b) {
    (void)run(solvane::qx_ble_core::start_scan_with_uuids({}, gattway::GattTransport::Auto));
    // The scan start's result is ignored. The band advertises afterwards, and the loop below polls
    // the adapter's lookup until the band is known.
    b.advertise();
    auto adapter = solvane::qx_ble_core::get_central_adapter();
    const auto id = gattway::PeripheralId{*gattway::BDAddr::parse(b.device_id())};
    wait_until([&] { return run(adapter->peripheral(id)).has_value(); });
    run(solvane::qx_ble_core::stop_scan());
  }

  // Connects and waits for the Connected report.
  void connect(const sim_headband::Headband& b) {
    // Counts the earlier reports first, so a reconnect of the same band needs two new ones, and
    // the last of them must be Connected.
    const auto before = recorder->state_list(b.device_id()).size();
    ASSERT_TRUE(run(connect_device(b.device_id(), GattTransport::Auto)).has_value());
    auto states = recorder->state_list(b.device_id());
    ASSERT_GE(states.size(), before + 2);
    ASSERT_EQ(states.back(), kConnected);
  }

  sim_platform::Platform platform;  // destroyed last: it owns the platform threads
  // Shared so the callbacks can hold it beyond any single call.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  solvane::testing::RecordingSink* log = nullptr;
};

}  // namespace solvane::link::testing
