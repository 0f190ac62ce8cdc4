// The BLE core and the device link against a simulated headband.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cmath>
#include <condition_variable>
#include <future>
#include <numbers>
#include <numeric>
#include <optional>

#include "ble_fixture.hpp"
#include "solvane/engine/commands/commands.hpp"
#include "solvane/engine/msg_builder.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/engine/request_manager.hpp"
#include "solvane/qx_ble_core/device_serials.hpp"
#include "solvane/qx_ble_core/scan.hpp"

namespace solvane::link::testing {
namespace {

using engine::RequestDuration;
using sim_headband::Chip;
using sim_headband::Reply;

// Used where an answer is expected, so this deadline only guards against a hang.
constexpr RequestDuration kLong{10, 0};
// Shorter than run()'s own guard, so that a request that hangs fails its
// test instead of aborting the program.
constexpr auto kHangGuard = kGuard / 2;

// A reply the headband never sends.
Reply no_reply() {
  // Scripted in place of a command's reply, it makes the request wait until its deadline or until
  // something clears it.
  Reply r;
  r.none = true;
  return r;
}
// Long enough for an answer on a loaded machine, short enough that the
// cases expected to end by their deadline keep the suite quick.
constexpr RequestDuration kShort{0, 300'000'000};

// Sends the command through the link's write path and blocks until the request manager ends it
// with an answer or an error.
engine::RequestResult<proto::McuApp> request(const std::string& id, engine::FrameCommand cmd,
                                             RequestDuration timeout = kLong) {
  return run(engine::request_mcu(write_path(), timeout, id, std::move(cmd.frame), cmd.msg_id));
}

TEST_F(BleTest, ConnectSetsTheDeviceUpAndARequestGetsItsAnswer) {
  auto b = band();
  connect(*b);
  // Connect alone must produce exactly Connecting then Connected, one battery report of the
  // headband's 87, and one device-information report.
  EXPECT_EQ(recorder->state_list(b->device_id()), (std::vector<int>{kConnecting, kConnected}));
  EXPECT_EQ(recorder->copy(recorder->battery),
            (std::vector<std::pair<std::string, int>>{{b->device_id(), 87}}));
  auto infos = recorder->copy(recorder->infos);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].first, b->device_id());
  EXPECT_EQ(infos[0].second,
            (solvane::qx_ble_core::BLEDeviceInfo{"Quorvex", "SV-1", "SN0001", "HW2", "FW1.2.3"}));
  // The recorded serial is the advertised local name, not the serial number from device
  // information.
  EXPECT_EQ(solvane::qx_ble_core::recorded_device_serial(b->device_id()), "Solvane-0001");

  auto answer = request(b->device_id(), engine::commands::get_device_info());
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  ASSERT_TRUE(answer->device_info);
  EXPECT_EQ(answer->device_info->serial_number, "SN0001");
  auto bt_cmd = engine::commands::bt_get_device_info();
  auto bt = run(engine::request_bt(write_path(), kLong, b->device_id(), std::move(bt_cmd.frame),
                                   bt_cmd.msg_id));
  ASSERT_TRUE(bt.has_value()) << bt.error().message();
  EXPECT_EQ(bt->device_info->device_name, "Solvane-0001");
  // The headband records each request it decoded, so the commands for both chips are seen in
  // order.
  EXPECT_EQ(b->requests(), (std::vector<std::string>{"mcu.get_device_info", "bt.get_device_info"}));
  // The write was logged as a sent packet.
  bool tx = false;
  // take drains the sink. A TX record under the packet-log target shows the frame was logged after
  // a successful write.
  for (auto& r : log->take())
    tx = tx || (r.target == "solvane_sdk::proto::packet_log" && r.message.starts_with("TX"));
  EXPECT_TRUE(tx);
}

// The argument-free commands of both chips, the time sync among them, are
// each answered under their own message id.
TEST_F(BleTest, HeadbandAnswersEveryArgumentFreeCommand) {
  namespace c = engine::commands;
  auto b = band();
  connect(*b);
  struct Case {
    engine::FrameCommand (*build)();
    const char* kind;
  };
  const Case mcu[] = {{c::start_session, "mcu.start_session"},
                      {c::stop_session, "mcu.stop_session"},
                      {c::snooze_session, "mcu.snooze_session"},
                      {c::get_session_state, "mcu.get_session_state"},
                      {c::get_runtime_info, "mcu.get_runtime_info"},
                      {c::get_session_config, "mcu.get_session_config"},
                      {c::get_sensor_config, "mcu.get_sensor_config"},
                      {c::get_alarm_config, "mcu.get_alarm_config"},
                      {c::get_record_ids, "mcu.sleep_record"},
                      {c::enter_pairing, "mcu.enter_pairing"},
                      {c::power_off, "mcu.power_off"},
                      {c::sync_time, "mcu.sync_time"}};
  // Each answer must arrive, and the headband's last decoded request must be the command just
  // built. A builder that produced the wrong message fails here.
  for (const Case& k : mcu) {
    auto answer = request(b->device_id(), k.build());
    ASSERT_TRUE(answer.has_value()) << k.kind << ": " << answer.error().message();
    EXPECT_EQ(b->requests().back(), k.kind);
  }
  const Case bt[] = {{c::get_audio_list, "bt.get_audio_list"},
                     {c::get_ui_resource_list, "bt.get_ui_resource_list"},
                     {c::build_app_disconnect, "bt.app_connection_control"}};
  for (const Case& k : bt) {
    auto cmd = k.build();
    auto answer = run(
        engine::request_bt(write_path(), kLong, b->device_id(), std::move(cmd.frame), cmd.msg_id));
    ASSERT_TRUE(answer.has_value()) << k.kind << ": " << answer.error().message();
    EXPECT_EQ(b->requests().back(), k.kind);
  }
  // Every frame the builders made decoded on the headband.
  EXPECT_EQ(b->rejected_frames(), 0u);
}

// Every scripted misbehaviour of the device, and how the request ends.
TEST_F(BleTest, ScriptedRepliesEndTheRequestAsTheEngineSays) {
  auto b = band();
  connect(*b);
  struct Case {
    const char* name;
    Reply reply;
    bool answered;
    const char* error;  // start of the error text when not answered
  };
  auto with = [](auto change) {
    Reply r;
    change(r);
    return r;
  };
  // Answered cases get the long deadline. The others use kShort, so the cases that end by time-out
  // finish quickly.
  const Case cases[] = {
      {"plain", {}, true, ""},
      {"error code", with([](Reply& r) { r.error_code = 4; }), false, "MCU response error"},
      {"held past the deadline", with([](Reply& r) { r.hold = true; }), false, "Timed out waiting"},
      {"no reply", with([](Reply& r) { r.none = true; }), false, "Timed out waiting"},
      {"duplicate", with([](Reply& r) { r.duplicate = true; }), true, ""},
      // The other chip's answer with the same id ends the request, without a body.
      {"from the other chip", with([](Reply& r) { r.other_chip = true; }), true, ""},
      {"undecodable", with([](Reply& r) { r.undecodable = true; }), false, "Timed out waiting"},
      {"bad CRC first", with([](Reply& r) { r.bad_crc_first = true; }), true, ""},
      {"split", with([](Reply& r) {
         r.split_at = {1, 4, 7, 11, 12};
       }),
       true, ""},
      {"junk before", with([](Reply& r) {
         r.junk_before = {0x00, 'Q', 'R', 0xFF, 'Q'};
       }),
       true, ""},
  };
  for (const Case& c : cases) {
    // Each case replaces the get_battery_status script before its request is sent.
    b->script(Chip::MCU, "get_battery_status", c.reply);
    auto answer = request(b->device_id(), engine::commands::get_battery_status(),
                          c.answered ? kLong : kShort);
    // Called even when nothing is held. A held reply then arrives after its request has ended and
    // must find no waiter.
    b->release_held();  // a held reply arrives after its request ended
    if (c.answered) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message();
      // An answer from the other chip carries no battery body, yet still ends the request
      // successfully.
      if (c.reply.other_chip) {
        EXPECT_FALSE(answer->battery_status) << c.name;
      } else {
        ASSERT_TRUE(answer->battery_status) << c.name;
        EXPECT_EQ(answer->battery_status->level, 87u) << c.name;
      }
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_TRUE(answer.error().message().starts_with(c.error))
          << c.name << ": " << answer.error().message();
    }
  }
  // Late and duplicate replies found no waiter and did not disturb later ones.
  b->clear_scripts();
  // After all the late, duplicate and corrupt traffic, a plain request still gets its answer.
  EXPECT_TRUE(request(b->device_id(), engine::commands::get_battery_status()).has_value());
}

// take empties the whole sink, so records that do not match are dropped too. Call it once per
// check.
std::vector<std::string> messages(solvane::testing::RecordingSink& log, log::Level level,
                                  std::string_view prefix) {
  std::vector<std::string> out;
  for (auto& r : log.take()) {
    if (r.level == level && r.message.starts_with(prefix)) out.push_back(r.message);
  }
  return out;
}

TEST_F(BleTest, AdapterStateChangesReachTheirCallbackOrTheErrorLog) {
  auto states = std::make_shared<std::vector<int>>();
  auto m = std::make_shared<std::mutex>();
  solvane::qx_ble_core::ADAPTER_STATE_CALLBACK().replace([states, m](std::uint8_t s) {
    std::lock_guard lock(*m);
    states->push_back(s);
  });
  // Radio 0 is the one the fixture added. Switching it off must reach the callback as state 2.
  // With the callback emptied, switching it back on must log the missing-callback error instead.
  platform.set_radio_state(0, sim_platform::RadioState::Off);
  wait_until([&] {
    std::lock_guard lock(*m);
    return !states->empty();
  });
  {
    std::lock_guard lock(*m);
    EXPECT_EQ(*states, std::vector<int>{2});  // PoweredOff
  }
  solvane::qx_ble_core::ADAPTER_STATE_CALLBACK().empty();
  log->take();
  platform.set_radio_state(0, sim_platform::RadioState::On);
  std::vector<std::string> errors;
  wait_until([&] {
    for (auto& r : log->take()) {
      if (r.level == log::Level::Error) errors.push_back(r.message);
    }
    return !errors.empty();
  });
  EXPECT_EQ(errors, std::vector<std::string>{"Adapter state callback is not set"});
}

// Without a Bluetooth radio initialisation fails and keeps the adapter it had.
TEST_F(BleTest, InitialisationWithoutAnAdapterFailsAndChangesNothing) {
  // Uses a platform with no radio. Initialising on it fails and the previous adapter, with the
  // same manager, stays current. The fixture's platform is restored afterwards so later tests keep
  // the simulated radio.
  auto before = solvane::qx_ble_core::get_central_adapter();
  sim_platform::Platform bare;
  solvane::gattway::use_bluetooth_platform(bare.statics());
  auto init = run(initialize_central_adapter());
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message, "No Bluetooth adapters found.");
  EXPECT_EQ(solvane::qx_ble_core::get_central_adapter()->manager(), before->manager());
  solvane::gattway::use_bluetooth_platform(platform.statics());
}

TEST_F(BleTest, ScanReportsDevicesOfTheFilteredServiceFromTheirFirstMatchOn) {
  sim_headband::Headband b(platform);
  auto other = platform.add_device({.address = 0x112233445566ull, .name = "Other"});
  auto reports = std::make_shared<std::vector<solvane::qx_ble_core::ScanResult>>();
  auto m = std::make_shared<std::mutex>();
  auto count = [&](const std::string& id) {
    std::lock_guard lock(*m);
    return std::count_if(reports->begin(), reports->end(), [&](auto& r) { return r.id == id; });
  };
  solvane::qx_ble_core::DEVICE_DISCOVERED_CALLBACK().replace(
      [reports, m](solvane::qx_ble_core::ScanResult r) {
        std::lock_guard lock(*m);
        reports->push_back(std::move(r));
      });
  // The scan filters on the headband's service. The band is reported from its first matching
  // advertisement on; the other device never lists the service and is never reported.
  ASSERT_TRUE(run(solvane::qx_ble_core::start_scan_with_uuids(
      {solvane::qx_ble_core::solvane_service_uuid()}, GattTransport::Auto)));
  EXPECT_TRUE(solvane::qx_ble_core::is_scanning());
  // A second start while scanning is refused, and a BR/EDR scan is refused with the core's own
  // message.
  auto again = run(solvane::qx_ble_core::start_scan_with_uuids({}, GattTransport::Auto));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Scan already running.");
  EXPECT_EQ(
      run(solvane::qx_ble_core::start_scan_with_uuids({}, GattTransport::BrEdr)).error().message,
      solvane::qx_ble_core::kBrEdrRefused);

  other->advertise({.local_name = "Other"});
  // -42 is the advertised signal strength, checked as rssi below.
  b.advertise(-42);
  wait_until([&] { return count(b.device_id()) == 1; });
  {
    std::lock_guard lock(*m);
    const auto& r = reports->back();
    EXPECT_EQ(r.name, "Solvane-0001");
    EXPECT_EQ(r.rssi, -42);
    EXPECT_EQ(r.service_uuids, std::vector<std::string>{"4de5a20c-0001-ae19-bf63-0242ac130002"});
  }
  // Once matched, a device is reported also when it no longer lists the
  // service; the other one never is.
  b.device().advertise({.local_name = "Solvane-0001", .rssi = -45});
  // The previous advertisement omitted the service list, yet it counts as a second report because
  // the band matched earlier.
  wait_until([&] { return count(b.device_id()) == 2; });
  other->advertise({.local_name = "Other", .rssi = -30});
  b.advertise(-44);
  wait_until([&] { return count(b.device_id()) == 3; });
  // The text form of the other device's address 0x112233445566.
  EXPECT_EQ(count("11:22:33:44:55:66"), 0);

  run(solvane::qx_ble_core::stop_scan());
  EXPECT_FALSE(solvane::qx_ble_core::is_scanning());
  // Stopping also unregisters the discovery callback.
  EXPECT_FALSE(solvane::qx_ble_core::DEVICE_DISCOVERED_CALLBACK().is_set());
}

// Starts at the same moment: exactly one gets past the scan-running check.
TEST_F(BleTest, ConcurrentScanStartsLetExactlyOneThrough) {
  // A barrier releases eight threads together, for fifty rounds, and each round ends with a stop.
  // Exactly one start per round may succeed.
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> started{0};
    std::barrier go(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        go.arrive_and_wait();
        if (run(solvane::qx_ble_core::start_scan_with_uuids({}, GattTransport::Auto))) ++started;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(started.load(), 1) << "round " << round;
    run(solvane::qx_ble_core::stop_scan());
  }
}

TEST_F(BleTest, ConnectReportsBatteryLevelsBelow101AndUsesTheFormattedAddress) {
  struct Case {
    std::uint64_t address;
    sim_headband::Bytes battery;
    std::vector<int> reported;
  };
  // Battery 100 is reported, 101 is not, and an empty value reports nothing. Each case uses its
  // own address so the reports can be told apart.
  for (const Case& c : {Case{0xA00000000001, {100}, {100}}, Case{0xA00000000002, {101}, {}},
                        Case{0xA00000000003, {}, {}}}) {
    auto b = band({.address = c.address, .battery_value = c.battery});
    std::string lower = b->device_id();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // Connects with the lower-case spelling; the reports still come under b->device_id(), the
    // canonical text.
    ASSERT_TRUE(run(connect_device(lower, GattTransport::Le)));
    EXPECT_EQ(recorder->state_list(b->device_id()), (std::vector<int>{kConnecting, kConnected}));
    std::vector<int> levels;
    for (auto& [id, level] : recorder->copy(recorder->battery)) {
      if (id == b->device_id()) levels.push_back(level);
    }
    EXPECT_EQ(levels, c.reported);
    EXPECT_EQ(solvane::qx_ble_core::recorded_device_serial(b->device_id()), "Solvane-0001");
  }
  // BR/EDR and unreadable ids report no state at all.
  auto b = band();
  // BR/EDR returns success without linking, and a dash-separated id is an InvalidBDAddr error.
  // Neither reports a state.
  ASSERT_TRUE(run(connect_device(b->device_id(), GattTransport::BrEdr)));
  auto bad = run(connect_device("0A-1B-2C-3D-4E-5F", GattTransport::Auto));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Error::Kind::InvalidBDAddr);
  EXPECT_TRUE(recorder->state_list(b->device_id()).empty());
  EXPECT_FALSE(b->device().linked());
}

// A device without the notify characteristic: the connect fails after the
// link came up, and the link is ended before Disconnected is reported.
TEST_F(BleTest, ConnectThatFailsAfterTheLinkIsUpEndsTheLink) {
  // Without the notify characteristic the core fails after linking. connect_device still returns
  // success, and the states go Connecting then Disconnected with one error log.
  auto b = band({.with_rx = false});
  ASSERT_TRUE(run(connect_device(b->device_id(), GattTransport::Auto)));
  auto states = recorder->state_list(b->device_id());
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], kConnecting);
  EXPECT_EQ(states[1], kDisconnected);
  EXPECT_EQ(
      messages(*log, log::Level::Error, "Failed to connect to peripheral"),
      std::vector<std::string>{"Failed to connect to peripheral: Notify characteristic not found"});
  EXPECT_FALSE(b->device().linked());
}

TEST_F(BleTest, BatteryReadReportsLevelsBelow101AndFailsAsValues) {
  struct Case {
    std::uint64_t address;
    sim_headband::Bytes battery;
    std::vector<int> reported;
    std::optional<Error::Kind> failure;
  };
  for (const Case& c : {Case{0xB00000000001, {87}, {87}, {}}, Case{0xB00000000002, {101}, {}, {}},
                        Case{0xB00000000003, {}, {}, Error::Kind::EmptyValue}}) {
    auto b = band({.address = c.address, .battery_value = c.battery});
    connect(*b);
    {
      // Clears the report made during connect, so only the read's own report is compared.
      std::lock_guard lock(recorder->mutex);
      recorder->battery.clear();
    }
    auto read = run(read_device_battery(b->device_id()));
    EXPECT_EQ(read.has_value(), !c.failure);
    if (!read) {
      EXPECT_EQ(read.error().kind, *c.failure);
    }
    std::vector<int> levels;
    for (auto& [id, level] : recorder->copy(recorder->battery)) levels.push_back(level);
    EXPECT_EQ(levels, c.reported);
  }
  // Five bytes, rejected by the parser before any lookup.
  auto bad = run(read_device_battery("0A:1B:2C:3D:4E"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Error::Kind::InvalidBDAddr);
  EXPECT_EQ(bad.error().message,
            "Invalid Bluetooth address: Bluetooth address has to be 6 bytes long");
  // A well-formed address the adapter has never seen fails in the peripheral lookup.
  EXPECT_EQ(run(read_device_battery("0A:1B:2C:3D:4E:5F")).error().message, "Device not found");

  // A read that fails is only logged.
  auto b = band({.address = 0xB00000000004});
  connect(*b);
  log->take();
  // With reads failing, read_device_battery logs one error and still succeeds.
  b->device().set_fault(sim_platform::Operation::Read,
                        {.status = sim_platform::GattCommunicationStatus::Unreachable});
  EXPECT_TRUE(run(read_device_battery(b->device_id())));
  EXPECT_EQ(messages(*log, log::Level::Error, "Failed to read battery level").size(), 1u);
}

TEST_F(BleTest, NotificationsReachTheFrameReaderOrTheBatteryCallback) {
  auto b = band();
  connect(*b);
  {
    std::lock_guard lock(recorder->mutex);
    recorder->battery.clear();
  }
  b->notify_battery(150);  // no range check on this road
  // An empty Battery Level notification produces no report, so only 150 and 7 arrive.
  b->device().notify(sim_headband::short_guid(0x2A19), {});
  b->notify_battery(7);
  wait_until([&] { return recorder->copy(recorder->battery).size() == 2; });
  EXPECT_EQ(recorder->copy(recorder->battery),
            (std::vector<std::pair<std::string, int>>{{b->device_id(), 150}, {b->device_id(), 7}}));

  proto::McuApp m;
  m.msg_id = 77;
  const auto frame = sim_headband::Headband::mcu_frame(m);
  // One frame arrives in two notifications, split after five bytes. The reader must join them into
  // one JSON message carrying msg id 77.
  b->notify_rx({frame.begin(), frame.begin() + 5});
  b->notify_rx({frame.begin() + 5, frame.end()});
  wait_until([&] { return recorder->copy(recorder->json).size() == 1; });
  EXPECT_NE(recorder->copy(recorder->json)[0].find("77"), std::string::npos);
}

// A second connect while the link is up leaves one notification task: each
// value reaches the frame reader once.
TEST_F(BleTest, SecondConnectKeepsOneNotificationTask) {
  auto b = band();
  connect(*b);
  // The same band is connected twice. Two frames must then give exactly two JSON messages, so no
  // second notification task delivers duplicates.
  connect(*b);
  proto::McuApp m;
  m.msg_id = 78;
  b->notify_rx(sim_headband::Headband::mcu_frame(m));
  m.msg_id = 79;
  b->notify_rx(sim_headband::Headband::mcu_frame(m));
  wait_until([&] {
    auto j = recorder->copy(recorder->json);
    return !j.empty() && j.back().find("79") != std::string::npos;
  });
  EXPECT_EQ(recorder->copy(recorder->json).size(), 2u);
}

// Connects of a linked device in a row, while the device keeps notifying:
// every notification reaches the frame reader once, in order, also those
// that arrive while a connect sets the device up.
TEST_F(BleTest, ConnectsInARowDeliverEachNotificationOnce) {
  auto b = band();
  connect(*b);
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> sent{0};
  auto delivered = [&] { return recorder->copy(recorder->json).size(); };
  // Paced by delivery, so the notification channel never overruns.
  std::thread device([&] {
    // Ids start at 1000 and rise by one, so the expected sequence runs from 1000 to 1000 plus sent
    // minus one.
    for (std::uint32_t id = 1000; !stop; ++id) {
      proto::McuApp m;
      m.msg_id = id;
      const auto before = delivered();
      b->notify_rx(sim_headband::Headband::mcu_frame(m));
      ++sent;
      const auto end = std::chrono::steady_clock::now() + kGuard;
      // Waits up to kGuard for this frame's delivery before sending the next.
      while (delivered() == before && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100us);
      }
    }
  });
  connect(*b);
  connect(*b);
  stop = true;
  device.join();
  // Every frame sent must be delivered before the ids are compared.
  wait_until([&] { return delivered() >= sent; });
  std::vector<std::uint32_t> ids;
  for (const auto& j : recorder->copy(recorder->json)) {
    // Eight characters is the length of the key with its quotes and colon, so the number starts
    // right after them.
    const auto at = j.find("\"msgId\":");
    ASSERT_NE(at, std::string::npos) << j;
    ids.push_back(static_cast<std::uint32_t>(std::stoul(j.substr(at + 8))));
  }
  std::vector<std::uint32_t> expected(sent);
  std::iota(expected.begin(), expected.end(), 1000u);
  // Both order and count matter: a notification lost or duplicated during either connect breaks
  // the equality.
  EXPECT_EQ(ids, expected);
}

// Lets a callback through only once the test opens it.
struct Gate {
  // Guards entered and open, which pass, wait_entered and release share.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  // Runs on the callback thread and blocks there until release. Once open is set it stays set, so
  // later passes go straight through.
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kGuard, [&] { return entered; }));
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Requires a comma or closing brace after the number, so looking for 90 does not match 902.
bool has_msg_id(const std::string& json, std::uint32_t id) {
  return json.find(fmt::format("\"msgId\":{},", id)) != std::string::npos ||
         json.find(fmt::format("\"msgId\":{}}}", id)) != std::string::npos;
}

sim_headband::Bytes mcu_frame_with_id(std::uint32_t id) {
  proto::McuApp m;
  m.msg_id = id;
  return sim_headband::Headband::mcu_frame(m);
}

// A request resolves when its answer arrives, however long the callbacks of
// the frames after it take on the thread that delivered it.
TEST_F(BleTest, AnswerEndsTheRequestWhileALaterFrameIsInItsCallback) {
  auto b = band();
  connect(*b);
  // The headband never answers, so only the frame injected below can end the request.
  b->script(Chip::MCU, "get_device_info", no_reply());
  auto gate = std::make_shared<Gate>();
  engine::MESSAGE_JSON_CALLBACK().replace([gate](std::string, std::string json) {
    if (has_msg_id(json, 902)) gate->pass();
  });
  auto cmd = engine::commands::get_device_info();
  const auto msg_id = cmd.msg_id;
  // The deadline is far beyond kHangGuard, so resolving within the guard shows that the answer
  // ended the request.
  auto pending = start(engine::request_mcu(write_path(), RequestDuration{60, 0}, b->device_id(),
                                           std::move(cmd.frame), msg_id));
  // Waits until the headband has decoded the request's frame before the answer is injected.
  wait_until([&] { return b->requests().size() == 1; });
  // The answer and a frame whose callback blocks, in one notification.
  auto both = mcu_frame_with_id(msg_id);
  const auto later = mcu_frame_with_id(902);
  both.insert(both.end(), later.begin(), later.end());
  // The answer and the blocking frame arrive in one notification, the answer first.
  b->notify_rx(both);
  gate->wait_entered();
  // Measured while the gate is still closed. Release comes before the assertion, so the callback
  // thread is never left blocked.
  const bool resolved = pending.wait_for(kHangGuard) == std::future_status::ready;
  gate->release();
  ASSERT_TRUE(resolved) << "the request waited for a later frame's callback";
  auto answer = pending.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->msg_id, msg_id);
}

// A steady stream whose every callback takes 100 ms keeps the notification
// task busy without a pause; a request still ends on its answer, or at its
// deadline when the device stays silent.
TEST_F(BleTest, RequestsEndInTimeUnderSteadySlowCallbacks) {
  auto b = band();
  connect(*b);
  struct Stream {
    std::atomic<bool> stop{false};
    std::atomic<int> busy{0};  // callbacks that may still notify
  };
  auto stream = std::make_shared<Stream>();
  // A raw pointer captured by the callback. The band outlives every callback because the test
  // waits for busy to reach zero.
  sim_headband::Headband* device = b.get();
  // Each slow frame's callback queues the next one before it starts its
  // work, so the channel is never empty when a delivery ends.
  engine::MESSAGE_JSON_CALLBACK().replace([stream, device](std::string, std::string json) {
    // Only frames with id 900 keep the stream going; the answers to the requests pass through
    // untouched.
    if (!has_msg_id(json, 900)) return;
    // busy counts callbacks inside this body, so the test can wait until none can still call
    // notify_rx.
    ++stream->busy;
    if (!stream->stop) {
      device->notify_rx(mcu_frame_with_id(900));
      std::this_thread::sleep_for(100ms);
    }
    --stream->busy;
  });
  auto* stop = &stream->stop;
  // The first 900 frame. Each callback sends the next, so the stream runs until stop is set.
  b->notify_rx(mcu_frame_with_id(900));
  // First a request the device answers, then one scripted silent, which must end at its one-second
  // deadline.
  for (const bool answers : {true, false}) {
    if (!answers) {
      b->script(Chip::MCU, "get_battery_status", no_reply());
    }
    auto cmd = engine::commands::get_battery_status();
    auto pending = start(engine::request_mcu(write_path(), RequestDuration{1, 0}, b->device_id(),
                                             std::move(cmd.frame), cmd.msg_id));
    const bool resolved = pending.wait_for(kHangGuard) == std::future_status::ready;
    // Stops the stream before a failed assertion returns, so the callbacks do not keep running
    // after the test.
    if (!resolved) *stop = true;
    ASSERT_TRUE(resolved) << "the request waited for the stream to stop";
    auto result = pending.get();
    if (answers) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().message().starts_with("Timed out waiting 1s"))
          << result.error().message();
    }
  }
  *stop = true;
  wait_until([&] { return stream->busy == 0; });  // no callback touches the headband now
}

// Notifications that a stalled callback lets the channel overrun are lost,
// and the loss is logged once, with how many went.
TEST_F(BleTest, NotificationsLostBehindAStalledCallbackAreLoggedOnce) {
  auto b = band();
  connect(*b);
  auto gate = std::make_shared<Gate>();
  auto r = recorder;
  engine::MESSAGE_JSON_CALLBACK().replace([gate, r](std::string, std::string json) {
    if (has_msg_id(json, 950)) gate->pass();
    std::lock_guard lock(r->mutex);
    r->json.push_back(std::move(json));
  });
  b->notify_rx(mcu_frame_with_id(950));
  gate->wait_entered();
  // Thirty frames, 951 through 980, queue up while the callback for 950 is stuck.
  for (std::uint32_t id = 951; id <= 980; ++id) b->notify_rx(mcu_frame_with_id(id));
  // A read runs on the device's event order after the notifications: once
  // it is done, all thirty are in the channel.
  ASSERT_TRUE(run(read_device_battery(b->device_id())));
  // Discards what was logged so far, so the loss warning is looked for only from the release on.
  log->take();
  gate->release();
  wait_until([&] {
    auto j = recorder->copy(recorder->json);
    return !j.empty() && has_msg_id(j.back(), 980);
  });
  const auto json = recorder->copy(recorder->json);
  // Trace: 30 queued and 16 kept, so 14 are lost, 951 through 964; the first one kept is 965.
  ASSERT_EQ(json.size(), 17u);  // 950, then the sixteen the channel kept
  EXPECT_TRUE(has_msg_id(json[1], 965));
  std::vector<std::string> lost;
  for (const auto& rec : log->take()) {
    // The loss warning comes from the core's connect target, not from this test's callbacks.
    if (rec.target == "qx_ble_core::connect" && rec.level == log::Level::Warn) {
      lost.push_back(rec.message);
    }
  }
  EXPECT_EQ(lost, (std::vector<std::string>{
                      "Lost 14 notifications while the notification task fell behind device=" +
                      b->device_id()}));
}

// Link loss ends the device's waiting requests at once, on both chips and
// under any text of its address, not at their deadlines.
TEST_F(BleTest, LinkLossEndsTheWaitingRequestsAtOnce) {
  auto b = band();
  connect(*b);
  b->script(Chip::MCU, "get_battery_status", no_reply());
  b->script(Chip::MCU, "get_runtime_info", no_reply());
  b->script(Chip::BT, "get_device_info", no_reply());
  constexpr RequestDuration kMinute{60, 0};
  std::string lower = b->device_id();
  // A lower-case spelling of the same address, showing that link loss matches requests by parsed
  // address.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Three commands, two for the MCU and one for the BT chip, all scripted silent above.
  auto battery = engine::commands::get_battery_status();
  auto runtime_info = engine::commands::get_runtime_info();
  auto bt = engine::commands::bt_get_device_info();
  std::vector<std::future<std::string>> waiting;
  auto text = [](auto result) {
    return result ? std::string("answered") : result.error().message();
  };
  // Each request blocks in run, so each one gets its own thread.
  waiting.push_back(std::async(std::launch::async, [&, f = battery.frame, id = battery.msg_id] {
    return text(run(engine::request_mcu(write_path(), kMinute, b->device_id(), f, id)));
  }));
  waiting.push_back(
      std::async(std::launch::async, [&, f = runtime_info.frame, id = runtime_info.msg_id] {
        return text(run(engine::request_mcu(write_path(), kMinute, lower, f, id)));
      }));
  waiting.push_back(std::async(std::launch::async, [&, f = bt.frame, id = bt.msg_id] {
    return text(run(engine::request_bt(write_path(), kMinute, b->device_id(), f, id)));
  }));
  // All three must be written before the link drops, so none can start after the clear.
  wait_until([&] { return b->requests().size() == 3; });
  // Link loss runs clear_requests_of_lost_link, which parses each request's key. The request keyed
  // by the lower-case text is therefore cleared and reported under that text.
  b->device().drop_link();
  std::vector<std::string> ended;
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(kHangGuard), std::future_status::ready)
        << "a request waited for its deadline";
    ended.push_back(w.get());
  }
  EXPECT_EQ(
      ended,
      (std::vector<std::string>{
          fmt::format("Pending request cleared device={} msgId={}", b->device_id(), battery.msg_id),
          fmt::format("Pending request cleared device={} msgId={}", lower, runtime_info.msg_id),
          fmt::format("Pending request cleared device={} msgId={}", b->device_id(), bt.msg_id)}));
  // Link loss also ends with Disconnected reported for the band.
  wait_until([&] { return recorder->state_list(b->device_id()).back() == kDisconnected; });
}

// An answer that arrives before the platform reports the write complete
// ends the request; the frame is still logged as sent, once, and nothing
// is written again, also when the write then reports a failure.
TEST_F(BleTest, AnswerBeforeTheWriteCompletesStillLogsTheFrameOnce) {
  auto b = band();
  connect(*b);
  struct Case {
    std::optional<sim_platform::GattCommunicationStatus> reported;
    const char* record;  // how the packet log shows the frame
  };
  for (const Case& c : {Case{std::nullopt, "TX: "},
                        Case{sim_platform::GattCommunicationStatus::Unreachable, "TX failed: "}}) {
    log->take();
    const auto before = b->written_values().size();
    // Each case holds back the write's completion report once, for 200 ms, while the device
    // answers at once. In the second case the late report is a failure.
    b->device().set_fault(sim_platform::Operation::Write,
                          {.status = c.reported, .late_report = 200ms, .times = 1});
    auto answer = request(b->device_id(), engine::commands::get_device_info());
    // The answer ends the request even though the write has not reported yet.
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    std::vector<solvane::testing::LoggedRecord> packets;
    wait_until([&] {
      for (auto& rec : log->take()) {
        if (rec.target == "solvane_sdk::proto::packet_log") packets.push_back(rec);
      }
      return std::any_of(packets.begin(), packets.end(),
                         [&](auto& rec) { return rec.message.starts_with(c.record); });
    });
    // The record is the write's last step: any second write came before it.
    EXPECT_EQ(std::count_if(packets.begin(), packets.end(),
                            [](auto& rec) { return !rec.message.starts_with("RX"); }),
              1)
        << c.record;
    // Only one new written value: the late failure is not retried, because the answer already
    // requested the stop on answered.
    EXPECT_EQ(b->written_values().size(), before + 1) << c.record;
  }
}

TEST_F(BleTest, WritesGoInPiecesAndARetryGoesOnFromTheFailedPiece) {
  auto b = band();
  connect(*b);
  auto sizes = [&] {
    std::vector<std::size_t> out;
    for (auto& v : b->written_values()) out.push_back(v.size());
    return out;
  };
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;
  };
  // Pieces are at most 514 bytes. 1028 gives two full pieces, 515 gives a full one and a single
  // byte, and an empty value writes nothing.
  for (const Case& c : {Case{1028, {514, 514}}, Case{515, {514, 1}}, Case{20, {20}}, Case{0, {}}}) {
    const auto before = b->written_values().size();
    engine::Bytes value(c.length, 0x5A);
    ASSERT_TRUE(run(write_value(b->device_id(), value, WriteType::WithResponse)));
    auto all = sizes();
    EXPECT_EQ(
        std::vector<std::size_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.pieces)
        << c.length;
  }

  // The second piece fails once: the retry writes only the pieces from it on.
  log->take();
  const auto before = b->written_values().size();
  engine::Bytes value(1200);
  // Each byte holds the index of the piece it falls in: 0 for bytes 0 to 513, 1 for 514 to 1027,
  // and 2 for the last 172. The written values therefore show which piece was sent.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i / 514);
  // The second piece fails once and is not recorded. The retry sends it and the third, three
  // values in all, with one retry warning.
  b->fail_writes_after(1,
                       {.status = sim_platform::GattCommunicationStatus::Unreachable, .times = 1});
  ASSERT_TRUE(run(write_value(b->device_id(), value, WriteType::WithResponse)));
  auto written = b->written_values();
  written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], sim_headband::Bytes(514, 0));
  EXPECT_EQ(written[1], sim_headband::Bytes(514, 1));
  EXPECT_EQ(written[2], sim_headband::Bytes(172, 2));
  EXPECT_EQ(messages(*log, log::Level::Warn, "BLE write failed, retrying once").size(), 1u);

  // A time-out is not retried; any other failure once only.
  b->fail_writes_after(0, {.error = sim_platform::PlatformError{-1, "The write Timeout elapsed"}});
  auto timed_out = run(write_value(b->device_id(), value, WriteType::WithResponse));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(messages(*log, log::Level::Warn, "BLE write failed").empty());
  // AccessDenied with no count fails both attempts: one retry warning, then one failed-packet
  // error record.
  b->fail_writes_after(0, {.status = sim_platform::GattCommunicationStatus::AccessDenied});
  auto frame = engine::commands::get_battery_status();
  auto denied = run(write_value(b->device_id(), frame.frame, WriteType::WithResponse));
  ASSERT_FALSE(denied);
  auto records = log->take();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](auto& r) { return r.level == log::Level::Warn; }),
            1);
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](auto& r) {
                            return r.level == log::Level::Error &&
                                   r.target == "solvane_sdk::proto::packet_log";
                          }),
            1);
  // The band accepts writes again from here on.
  b->device().clear_faults();

  // An unknown address fails with Device not found before anything is written.
  EXPECT_EQ(run(write_value("0A:1B:2C:3D:4E:5F", value, WriteType::WithResponse)).error().message,
            "Device not found");
}

TEST_F(BleTest, DisconnectClearsPendingRequestsThenReportsTheLinkDown) {
  auto b = band();
  connect(*b);
  b->script(Chip::MCU, "get_battery_status", no_reply());
  auto cmd = engine::commands::get_battery_status();
  // Started on another thread so disconnect can run while it waits.
  auto pending = start(
      engine::request_mcu(write_path(), kLong, b->device_id(), std::move(cmd.frame), cmd.msg_id));
  wait_until([&] { return b->requests().size() == 1; });
  // disconnect_ble ends the pending request before asking the platform to disconnect, and the four
  // states then arrive in order.
  ASSERT_TRUE(run(disconnect_ble(b->device_id())));
  auto ended = pending.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().message().starts_with("Pending request cleared device="));
  wait_until([&] { return recorder->state_list(b->device_id()).size() >= 4; });
  auto states = recorder->state_list(b->device_id());
  EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 4),
            (std::vector<int>{kConnecting, kConnected, kDisconnecting, kDisconnected}));
  EXPECT_FALSE(b->device().linked());
}

// Link loss while a request waits: the request ends as cleared and
// Disconnected is reported. The next connect starts from a clean receive
// state, so the half frame the old link left cannot swallow the next answer.
TEST_F(BleTest, LinkLossThenReconnectStartsFromACleanReceiveState) {
  auto b = band();
  connect(*b);
  b->script(Chip::MCU, "get_battery_status", no_reply());
  // The start of a frame that announces a long payload.
  proto::McuApp big;
  // msg_id 1 and a 600-character serial make a frame much longer than the forty bytes fed in
  // below.
  big.msg_id = 1;
  big.device_info = proto::DeviceInfo{};
  big.device_info->serial_number = std::string(600, 'x');
  const auto frame = sim_headband::Headband::mcu_frame(big);
  // These forty bytes stay buffered as an incomplete frame when the link drops.
  b->notify_rx({frame.begin(), frame.begin() + 40});
  auto cmd = engine::commands::get_battery_status();
  auto lost = start(
      engine::request_mcu(write_path(), kShort, b->device_id(), std::move(cmd.frame), cmd.msg_id));
  wait_until([&] { return b->requests().size() == 1; });
  b->device().drop_link();
  wait_until([&] {
    auto s = recorder->state_list(b->device_id());
    return !s.empty() && s.back() == kDisconnected;
  });
  auto ended = lost.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().message().starts_with("Pending request cleared device="));

  b->clear_scripts();
  // Link loss removed the band from the adapter, so it must be seen again before reconnecting.
  seen(*b);
  connect(*b);
  // connect_device resets the device's receive state, so this answer is read from a clean start.
  auto answer = request(b->device_id(), engine::commands::get_battery_status(), kShort);
  EXPECT_TRUE(answer.has_value()) << answer.error().message();
}

// Disconnect drops what was buffered for the device, so bytes that arrive
// afterwards are read from a clean start.
TEST_F(BleTest, DisconnectDropsTheBufferedPartialFrame) {
  auto b = band();
  connect(*b);
  proto::McuApp big;
  big.device_info = proto::DeviceInfo{};
  big.device_info->serial_number = std::string(600, 'x');
  const auto frame = sim_headband::Headband::mcu_frame(big);
  // Fed straight to the engine, so the buffer holds the forty bytes when disconnect runs.
  engine::receive_device_data(b->device_id(), {frame.begin(), frame.begin() + 40});
  ASSERT_TRUE(run(disconnect_ble(b->device_id())));
  proto::McuApp m;
  m.msg_id = 92;
  const auto before = recorder->copy(recorder->json).size();
  // Checked right after the call with no wait, so the complete frame must be dispatched within the
  // call.
  engine::receive_device_data(b->device_id(), sim_headband::Headband::mcu_frame(m));
  auto json = recorder->copy(recorder->json);
  ASSERT_EQ(json.size(), before + 1);
  EXPECT_NE(json.back().find("92"), std::string::npos);
}

// A sensor configuration request switches the streams on; each stream then
// arrives at its configured rate, EEG with the headband's known sine.
TEST_F(BleTest, SensorConfigurationStartsTheStreamsAtTheirRates) {
  struct Streams {
    std::mutex mutex;
    std::vector<engine::EEGData> eeg;
    std::vector<engine::IMUData> imu;
    std::vector<engine::PPGData> ppg;
  };
  auto got = std::make_shared<Streams>();
  // These stream callbacks are emptied at the end of the test, because TearDown does not touch
  // them.
  engine::EEG_DATA_CALLBACK().replace([got](std::string, engine::EEGData d) {
    std::lock_guard lock(got->mutex);
    got->eeg.push_back(std::move(d));
  });
  engine::IMU_DATA_CALLBACK().replace([got](std::string, engine::IMUData d) {
    std::lock_guard lock(got->mutex);
    got->imu.push_back(std::move(d));
  });
  engine::PPG_DATA_CALLBACK().replace([got](std::string, engine::PPGData d) {
    std::lock_guard lock(got->mutex);
    got->ppg.push_back(std::move(d));
  });
  auto counts = [&] {
    std::lock_guard lock(got->mutex);
    return std::array<std::size_t, 3>{got->eeg.size(), got->imu.size(), got->ppg.size()};
  };

  auto b = band();
  connect(*b);
  proto::AppMcu config;
  config.sensor_config = proto::SensorConfig{};
  // EEG runs at 250 Hz and acceleration only at 50 Hz; the gyro stays off.
  config.sensor_config->eeg_config = proto::EegConfig{.eeg_subscription = true, .sample_rate = 250};
  config.sensor_config->imu_config =
      proto::ImuConfig{.acc_subscription = true, .gyro_subscription = false, .sample_rate = 50};
  config.sensor_config->ppg_config = proto::PpgConfig{.ppg_mode = 2, .ppg_rate = 3};  // 5 Hz
  auto answer = request(b->device_id(), engine::build_mcu_frame(config));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // The answer echoes the configuration that was sent.
  EXPECT_EQ(answer->sensor_config, config.sensor_config);

  // One second in steps of 200 ms, each step's frames read before the next.
  std::size_t frames = 0;
  for (int step = 0; step < 5; ++step) {
    // stream_for returns how many frames it sent. Each step waits until all of them have reached a
    // callback.
    frames += b->stream_for(200);
    wait_until([&] {
      auto c = counts();
      return c[0] + c[1] + c[2] == frames;
    });
  }
  // After one second: ten EEG frames holding 250 samples together, five IMU frames holding 50
  // acceleration samples, and five PPG frames.
  EXPECT_EQ(counts(), (std::array<std::size_t, 3>{10, 5, 5}));

  std::lock_guard lock(got->mutex);
  std::vector<float> eeg;
  for (const auto& d : got->eeg) {
    EXPECT_EQ(d.sample_rate_hz, 250u);
    eeg.insert(eeg.end(), d.eeg_voltages.begin(), d.eeg_voltages.end());
  }
  ASSERT_EQ(eeg.size(), 250u);
  // Each sample i must match the headband's sine at time i/250 s to within 0.001.
  for (std::size_t i = 0; i < eeg.size(); ++i) {
    const double expected = sim_headband::kEegAmplitudeUv *
                            std::sin(2 * std::numbers::pi * sim_headband::kEegSineHz * i / 250.0);
    ASSERT_NEAR(eeg[i], expected, 1e-3) << i;
  }
  std::size_t imu_samples = 0;
  for (const auto& d : got->imu) imu_samples += d.acc_samples.size();
  EXPECT_EQ(imu_samples, 50u);
  EXPECT_GT(got->imu[0].acc_samples[0].z, 0.0f);
  // The headband's PPG stream reports a heart rate of 60.
  EXPECT_FLOAT_EQ(got->ppg[0].heart_rate, 60.0f);
  engine::EEG_DATA_CALLBACK().empty();
  engine::IMU_DATA_CALLBACK().empty();
  engine::PPG_DATA_CALLBACK().empty();
}

}  // namespace
}  // namespace solvane::link::testing
