// Round trip of a request to the simulated headband with no added link
// delay: median and 99th percentile over 10,000 requests one after another,
// and requests per second with 32 in flight. The anchor is the bare
// backend: the same frame written to the peripheral and its answer awaited
// on the notification stream, with none of the stack above. The difference
// of the medians is the stack's own cost per request.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "solvane/engine/commands/commands.hpp"
#include "solvane/engine/request_manager.hpp"
#include "solvane/gattway/platform.hpp"
#include "solvane/link/link.hpp"
#include "solvane/log/log.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"
#include "solvane/qx_ble_core/connect.hpp"
#include "solvane/qx_ble_core/scan.hpp"
#include "solvane/qx_ble_core/state.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/sim_headband/headband.hpp"
#include "solvane/testing/spawn_future.hpp"

namespace {

using namespace solvane;
using Clock = std::chrono::steady_clock;
constexpr int kRequests = 10'000;
constexpr int kInFlight = 32;
constexpr engine::RequestDuration kTimeout{10, 0};

// Runs a task to its end, with no guard: a run here takes as long as it takes.
template <class T>
T run(asio::awaitable<T> op) {
  return testing::spawn_future(std::move(op)).get();
}

struct Figures {
  double median_us, p99_us;
};

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// The whole stack: one request after another.
asio::awaitable<std::vector<double>> stack_sequential(std::string id) {
  std::vector<double> us;
  us.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    auto cmd = engine::commands::get_battery_status();
    const auto t0 = Clock::now();
    auto r = co_await engine::request_mcu(link::write_path(), kTimeout, id, std::move(cmd.frame),
                                          cmd.msg_id);
    const auto t1 = Clock::now();
    if (!r) {
      std::fprintf(stderr, "request failed: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  co_return us;
}

// One of the workers that keep kInFlight requests going. An answer the
// notification channel dropped (16 slots, overrun by a burst of answers)
// ends its request by a short deadline and is counted.
std::atomic<int> lost{0};
asio::awaitable<void> stack_worker(std::string id, int count) {
  for (int i = 0; i < count; ++i) {
    auto cmd = engine::commands::get_battery_status();
    auto r =
        co_await engine::request_mcu(link::write_path(), engine::RequestDuration{0, 200'000'000},
                                     id, std::move(cmd.frame), cmd.msg_id);
    if (!r) ++lost;
  }
}

// The anchor: write the frame with the backend and wait for the answer's
// notification, nothing above.
asio::awaitable<std::vector<double>> bare_sequential(solvane::qx_ble_core::Peripheral p) {
  gattway::Characteristic write_char;
  for (const auto& c : p.characteristics()) {
    if (c.properties.contains(gattway::CharPropFlags::WRITE)) write_char = c;
  }
  auto stream = p.notifications();
  std::vector<double> us;
  us.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    auto cmd = engine::commands::get_battery_status();
    gattway::Bytes frame(cmd.frame.begin(), cmd.frame.end());
    const auto t0 = Clock::now();
    auto w = co_await p.write(write_char, std::move(frame), gattway::WriteType::WithResponse);
    if (!w) {
      std::fprintf(stderr, "bare write failed: %s\n", w.error().display().c_str());
      std::exit(1);
    }
    for (;;) {
      auto n = co_await stream.recv();
      if (n && n->uuid != solvane::qx_ble_core::battery_level_uuid()) break;
    }
    const auto t1 = Clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  co_return us;
}

}  // namespace

int main() {
  log::set_max_level(log::Level::Error);  // the packet log would dominate
  sim_platform::Platform platform;
  platform.add_radio(sim_platform::RadioKind::Bluetooth, sim_platform::RadioState::On);
  sim_headband::Headband band(platform);
  solvane::gattway::use_bluetooth_platform(platform.statics());
  if (auto init = run(link::initialize_central_adapter()); !init) {
    std::fprintf(stderr, "no adapter: %s\n", init.error().message.c_str());
    return 1;
  }
  (void)run(solvane::qx_ble_core::start_scan_with_uuids({}, gattway::GattTransport::Auto));
  const std::string id = band.device_id();
  const gattway::PeripheralId pid{*gattway::BDAddr::parse(id)};
  auto adapter = *solvane::qx_ble_core::get_central_adapter();
  while (!run(adapter.peripheral(pid))) band.advertise();
  run(solvane::qx_ble_core::stop_scan());
  std::atomic<int> connected{-1};
  solvane::qx_ble_core::CONNECTION_STATE_CALLBACK().replace(
      [&](std::string, std::uint8_t s) { connected = s; });
  (void)run(link::connect_device(id, gattway::GattTransport::Auto));
  if (connected != 1) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  auto peripheral = *run(adapter.peripheral(pid));

  // Warm-up of both roads, then the anchor and the stack in turn.
  (void)run(stack_sequential(id));
  const Figures bare = figures(run(bare_sequential(peripheral)));
  const Figures stack = figures(run(stack_sequential(id)));

  const auto t0 = Clock::now();
  std::vector<std::future<void>> workers;
  for (int w = 0; w < kInFlight; ++w) {
    workers.push_back(
        std::async(std::launch::async, [&] { run(stack_worker(id, kRequests / kInFlight)); }));
  }
  for (auto& w : workers) w.get();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double rate = (kRequests / kInFlight) * kInFlight / seconds;

  std::printf("%-44s %12s %12s\n", "round trip, one request at a time", "median us", "p99 us");
  std::printf("%-44s %12.1f %12.1f\n", "bare backend write + notification (anchor)", bare.median_us,
              bare.p99_us);
  std::printf("%-44s %12.1f %12.1f\n", "whole stack request_mcu", stack.median_us, stack.p99_us);
  std::printf("%-44s %12.1f %12s\n", "stack overhead (median difference)",
              stack.median_us - bare.median_us, "");
  std::printf("%-44s %12.0f\n", "requests per second, 32 in flight", rate);
  std::printf("%-44s %12d\n", "  of which answers lost (200 ms deadline)", lost.load());
  std::printf("goal: overhead under 50 us per request; one BLE connection interval is 7500 us\n");
  return 0;
}
