// The inbound road: reassembly of chunks into frames, and the dispatch of
// each frame to the callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "band_power.hpp"
#include "solvane/engine/callbacks.hpp"
#include "solvane/engine/msg_builder.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/qx_ble_core/callbacks.hpp"
#include "solvane/testing/device_frames.hpp"

namespace solvane::engine {
namespace {

using testing::bt_frame;
using testing::device_frame;
using testing::mcu_frame;
using Bytes8 = std::vector<std::uint8_t>;

Bytes8 concat(std::initializer_list<Bytes8> parts) {
  Bytes8 out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes8 numbered(std::uint32_t msg_id) { return mcu_frame(proto::McuApp{.msg_id = msg_id}); }

// Records every delivery of every slot as "slot:device[:detail]".
class Deliveries : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    MESSAGE_JSON_CALLBACK().replace([this](std::string id, std::string json) {
      // The msg id is enough to tell frames apart.
      const auto at = json.find("\"msgId\":");
      std::string msg_id = "0";
      if (at != std::string::npos) {
        msg_id = json.substr(at + 8, json.find_first_of(",}", at) - at - 8);
      }
      seen.push_back("json:" + id + ":" + msg_id);
    });
  }
  void TearDown() override {
    for (auto* slot :
         {&MESSAGE_JSON_CALLBACK(), &AUDIO_EVENT_CALLBACK(), &AUDIO_RESOURCE_RESPONSE_CALLBACK()}) {
      slot->empty();
    }
    AUDIO_EVENT_OBJECT_CALLBACK().empty();
    BATTERY_STATUS_CALLBACK().empty();
    EEG_DATA_CALLBACK().empty();
    EEG_BAND_POWER_CALLBACK().empty();
    IMU_DATA_CALLBACK().empty();
    PPG_DATA_CALLBACK().empty();
    DEVICE_INFO_CALLBACK().empty();
    solvane::qx_ble_core::BATTERY_LEVEL_CALLBACK().empty();
  }
  void feed(const std::string& id, const Bytes8& bytes) { receive_device_data(id, bytes); }
  std::vector<std::string> take() { return std::exchange(seen, {}); }

  std::vector<std::string> seen;
};

using Reassembly = Deliveries;

// Every split of two frames into three chunks, the magic included, yields
// both frames once and in order.
TEST_F(Reassembly, EverySplitDeliversEachFrameOnceInOrder) {
  const Bytes8 stream = concat({numbered(1), numbered(2)});
  const std::vector<std::string> expected = {"json:split:1", "json:split:2"};
  for (std::size_t a = 0; a <= stream.size(); ++a) {
    for (std::size_t b = a; b <= stream.size(); b += 3) {
      reset_device_receive_state("split");
      feed("split", Bytes8(stream.begin(), stream.begin() + a));
      feed("split", Bytes8(stream.begin() + a, stream.begin() + b));
      feed("split", Bytes8(stream.begin() + b, stream.end()));
      ASSERT_EQ(take(), expected) << "cuts at " << a << " and " << b;
    }
  }
  // One byte per call: delivered exactly once, at its last byte.
  reset_device_receive_state("split");
  const Bytes8 one = numbered(3);
  for (std::size_t i = 0; i < one.size(); ++i) {
    feed("split", {one[i]});
    EXPECT_EQ(seen.size(), i + 1 == one.size() ? 1u : 0u);
  }
}

TEST_F(Reassembly, JunkBadChecksumsAndForeignFamiliesAreSkipped) {
  struct Case {
    const char* name;
    std::vector<Bytes8> chunks;
    std::vector<std::string> delivered;
  };
  Bytes8 bad = numbered(5);
  bad.back() ^= 0xFF;
  Bytes8 legacy = numbered(6);
  legacy[5] = 15;  // project ID of another family: not our prefix
  // A good frame that begins inside a bad one is still found.
  Bytes8 nested = numbered(7);
  Bytes8 outer = device_frame(3, 1, nested);
  outer.back() ^= 0x01;
  // A false prefix whose length can never fit the buffer must not stall
  // the frames behind it.
  const Bytes8 false_prefix = {'Q', 'R', 'V', 'X', 2, 1, 0xFF, 0xFF, 3, 1, 0};
  const Bytes8 f2 = numbered(2), f3 = numbered(3), f11 = numbered(11);
  auto cut = [](const Bytes8& f, std::size_t from, std::size_t to) {
    return Bytes8(f.begin() + from, f.begin() + std::min(to, f.size()));
  };
  const Case cases[] = {
      {"junk then frame", {concat({Bytes8(20, 0xAA), numbered(1)})}, {"json:d:1"}},
      {"junk ending in part of the magic",
       {concat({Bytes8(20, 0x00), Bytes8{'Q', 'R', 'V'}}), cut(f2, 3, SIZE_MAX)},
       {"json:d:2"}},
      {"prefix and three bytes, then the rest",
       {concat({Bytes8{1, 2, 3}, cut(f3, 0, 9)}), cut(f3, 9, SIZE_MAX)},
       {"json:d:3"}},
      {"bad checksum then good frame", {concat({bad, numbered(4)})}, {"json:d:4"}},
      {"other family", {concat({legacy, numbered(8)})}, {"json:d:8"}},
      {"frame inside a bad frame", {outer}, {"json:d:7"}},
      {"oversized false prefix", {concat({false_prefix, numbered(9)})}, {"json:d:9"}},
      {"frame then start of the next",
       {concat({numbered(10), cut(f11, 0, 5)}), cut(f11, 5, SIZE_MAX)},
       {"json:d:10", "json:d:11"}},
  };
  for (const Case& c : cases) {
    reset_device_receive_state("d");
    for (const auto& chunk : c.chunks) feed("d", chunk);
    EXPECT_EQ(take(), c.delivered) << c.name;
  }
}

TEST_F(Reassembly, BufferHoldsAtMostMaxReceiveBuffer) {
  const Bytes8 frame = numbered(1);
  // Exactly full: accepted, and the frame at its end is delivered.
  reset_device_receive_state("big");
  feed("big", Bytes8(MAX_RECEIVE_BUFFER - frame.size(), 0));
  feed("big", frame);
  EXPECT_EQ(take(), std::vector<std::string>{"json:big:1"});
  // One byte more: everything held and the chunk itself are dropped.
  reset_device_receive_state("big");
  feed("big", Bytes8(MAX_RECEIVE_BUFFER - frame.size() + 1, 0));
  feed("big", Bytes8(frame.begin(), frame.begin() + 5));  // kept (fits)
  feed("big", Bytes8(frame.size(), 0));                   // would pass the limit
  feed("big", frame);
  EXPECT_EQ(take(), std::vector<std::string>{"json:big:1"});
}

constexpr const char* kDeviceTarget = "solvane_sdk::model::device";

// Notification-sized pieces, as a headband sends a long frame.
std::vector<Bytes8> in_chunks(const Bytes8& bytes, std::size_t size = 244) {
  std::vector<Bytes8> out;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    out.emplace_back(bytes.begin() + at, bytes.begin() + std::min(at + size, bytes.size()));
  }
  return out;
}

// A frame whose payload is `payload_len` bytes of `fill`, repeated: the
// whole frame is 13 bytes more. Too large frames are never decoded.
Bytes8 frame_of_size(std::size_t payload_len, const Bytes8& fill = {0}) {
  Bytes8 payload;
  while (payload.size() < payload_len) payload.insert(payload.end(), fill.begin(), fill.end());
  payload.resize(payload_len);
  return device_frame(2, 1, payload);
}

// A BT answer with `msg_id` whose payload is exactly `payload_len` bytes.
Bytes8 bt_answer_of_size(std::size_t payload_len, std::uint32_t msg_id) {
  proto::BtApp m;
  m.msg_id = msg_id;
  m.device_info = proto::BtDeviceInfo{};
  for (std::size_t n = 0; n != payload_len; n = testing::encoded(m).size()) {
    m.device_info->sn.resize(m.device_info->sn.size() + payload_len - n, 'x');
  }
  return bt_frame(m);
}

// A header prefix with a length that can never fit the buffer (65548 bytes
// in all), as junk may hold one.
const Bytes8 kFalsePrefix = {'Q', 'R', 'V', 'X', 2, 1, 0xFF, 0xFF, 2, 1, 0};

std::string dropped_frame(std::size_t bytes, const std::string& device) {
  return "Dropped a frame announcing " + std::to_string(bytes) +
         " bytes, more than the 10240-byte receive buffer device=" + device;
}

// A frame larger than the receive buffer (a catalog page of long display
// names) used to vanish without a trace: its request ended by its deadline
// and nothing said why. Each such frame is logged once, its own bytes and
// runs of false prefixes included, and the frames after it still arrive.
TEST_F(Reassembly, FramesTooLargeForTheBufferAreLoggedOnceEach) {
  testing::RecordingSink& sink = testing::RecordingSink::install();
  log::set_max_level(log::Level::Warn);
  struct Case {
    const char* name;
    std::vector<Bytes8> chunks;
    std::vector<std::string> records;
    std::vector<std::string> delivered;
  };
  std::vector<Bytes8> false_prefixes(200, kFalsePrefix);
  false_prefixes.push_back(numbered(4));
  std::vector<Bytes8> two_pages = in_chunks(concat({frame_of_size(12000), frame_of_size(11000)}));
  two_pages.push_back(numbered(3));
  const Case cases[] = {
      {"page in notifications, then an answer",
       in_chunks(concat({frame_of_size(12000), numbered(1)})),
       {dropped_frame(12013, "d")},
       {"json:d:1"}},
      {"page whose bytes are false prefixes",
       in_chunks(concat({frame_of_size(12000, kFalsePrefix), numbered(2)})),
       {dropped_frame(12013, "d")},
       {"json:d:2"}},
      {"two pages",
       two_pages,
       {dropped_frame(12013, "d"), dropped_frame(11013, "d")},
       {"json:d:3"}},
      {"a run of false prefixes", false_prefixes, {dropped_frame(65548, "d")}, {"json:d:4"}},
      {"page and answer in one chunk larger than the buffer",
       {concat({frame_of_size(20000), numbered(5)})},
       {dropped_frame(20013, "d")},
       {"json:d:5"}},
      {"one byte more than the buffer",
       in_chunks(concat({frame_of_size(10228), numbered(6)})),
       {dropped_frame(10241, "d")},
       {"json:d:6"}},
      {"exactly the buffer",
       in_chunks(concat({bt_answer_of_size(10227, 7), numbered(8)})),
       {},
       {"json:d:7", "json:d:8"}},
  };
  for (const Case& c : cases) {
    reset_device_receive_state("d");
    sink.take();
    for (const auto& chunk : c.chunks) feed("d", chunk);
    EXPECT_EQ(sink.messages(kDeviceTarget), c.records) << c.name;
    EXPECT_EQ(take(), c.delivered) << c.name;
  }
}

// Everything that flows normally, and the losses that are routine, leave no
// record: junk (dropped as it comes, so even a long run never fills the
// buffer), bad checksums, frames of another family, and a false prefix
// inside a good frame's payload.
TEST_F(Reassembly, NoRecordWhileFramesFlow) {
  testing::RecordingSink& sink = testing::RecordingSink::install();
  log::set_max_level(log::Level::Warn);
  proto::BtApp quoting;  // its text holds a prefix announcing 32652 bytes
  quoting.msg_id = 9;
  quoting.device_info =
      proto::BtDeviceInfo{.sn = std::string("QRVX\x02\x01\x7f\x7f\x02\x01\x00", 11)};
  Bytes8 bad = numbered(2);
  bad.back() ^= 0xFF;
  Bytes8 legacy = numbered(3);
  legacy[5] = 15;
  const Bytes8 stream = concat({numbered(1), Bytes8(3 * MAX_RECEIVE_BUFFER, 0xAA), bad, legacy,
                                bt_frame(quoting), bt_answer_of_size(10227, 8), numbered(10)});
  for (std::size_t size : {1, 20, 244, 4096}) {
    reset_device_receive_state("flow");
    sink.take();
    for (const auto& chunk : in_chunks(stream, size)) feed("flow", chunk);
    EXPECT_EQ(sink.messages(kDeviceTarget), std::vector<std::string>{}) << size;
    EXPECT_EQ(take(), (std::vector<std::string>{"json:flow:1", "json:flow:9", "json:flow:8",
                                                "json:flow:10"}))
        << size;
  }
}

// Many frames handed in at once (did_receive_data with a long capture) are
// all delivered, even when the chunk is larger than the buffer and a
// partial frame is already held.
TEST_F(Reassembly, ChunkLargerThanTheBufferLosesNoFrame) {
  const Bytes8 first = numbered(1);
  Bytes8 rest(first.begin() + 9, first.end());
  std::vector<std::string> expected{"json:many:1"};
  for (std::uint32_t id = 2; rest.size() <= 2 * MAX_RECEIVE_BUFFER; ++id) {
    const Bytes8 f = numbered(id);
    rest.insert(rest.end(), f.begin(), f.end());
    expected.push_back("json:many:" + std::to_string(id));
  }
  reset_device_receive_state("many");
  feed("many", Bytes8(first.begin(), first.begin() + 9));
  feed("many", rest);
  EXPECT_EQ(take(), expected);
}

// A partial frame of the previous connection must not swallow the next.
TEST_F(Reassembly, ResetForgetsAStalePartialFrame) {
  const Bytes8 frame = numbered(2), stale = numbered(1);
  feed("conn", Bytes8(stale.begin(), stale.begin() + 12));
  reset_device_receive_state("conn");
  feed("conn", frame);
  EXPECT_EQ(take(), std::vector<std::string>{"json:conn:2"});
  // Devices keep separate buffers: ids differing in case are different.
  feed("AA", Bytes8(frame.begin(), frame.begin() + 7));
  feed("aa", Bytes8(frame.begin() + 7, frame.end()));
  EXPECT_TRUE(take().empty());
}

// Bytes handed in from a callback are processed after the frames of the
// call that ran the callback, in order.
TEST_F(Reassembly, ReentrantChunksAreQueuedBehindTheOuterFrames) {
  MESSAGE_JSON_CALLBACK().replace([this](std::string id, std::string json) {
    seen.push_back(id + json.substr(json.find("msgId") + 7, 1));
    if (json.find("\"msgId\":1") != std::string::npos) {
      receive_device_data("inner", numbered(3));
      receive_device_data("inner", numbered(4));
    }
  });
  reset_device_receive_state("outer");
  feed("outer", concat({numbered(1), numbered(2)}));
  EXPECT_EQ(take(), (std::vector<std::string>{"outer1", "outer2", "inner3", "inner4"}));
}

using Dispatch = Deliveries;

proto::McuApp full_mcu_packet() {
  proto::McuApp m;
  m.msg_id = 77;
  m.audio_event = proto::AudioEvent{.timestamp = 1, .type = 1};
  m.audio_resource_resp = proto::AudioResourceResp{.state = 2, .resource_id = 3};
  m.battery_status = proto::BatteryStatus{.level = 250, .charging = true};
  proto::SensorData s;
  s.eeg_data = proto::EegData{.seq_num = 1, .sample_rate_hz = 256};
  s.eeg_data->eeg_voltages = {1, 2, 3, 4};
  s.imu_data = proto::ImuData{.seq_num = 2};
  s.ppg_data = proto::PpgData{.seq_num = 3};
  m.sensor_data = s;
  return m;
}

void listen_to_everything(std::vector<std::string>& seen) {
  AUDIO_EVENT_CALLBACK().replace(
      [&](std::string id, std::string) { seen.push_back("audio-json:" + id); });
  AUDIO_EVENT_OBJECT_CALLBACK().replace(
      [&](std::string id, AudioEvent) { seen.push_back("audio-object:" + id); });
  AUDIO_RESOURCE_RESPONSE_CALLBACK().replace(
      [&](std::string id, std::string) { seen.push_back("resource-json:" + id); });
  solvane::qx_ble_core::BATTERY_LEVEL_CALLBACK().replace([&](std::string id, std::uint8_t level) {
    seen.push_back("battery-level:" + id + ":" + std::to_string(level));
  });
  BATTERY_STATUS_CALLBACK().replace([&](std::string id, DeviceBatteryStatus s) {
    seen.push_back("battery-status:" + id + ":" + std::to_string(s.level));
  });
  set_eeg_band_power_callback([&](std::string id, EEGBandPower) { seen.push_back("band:" + id); });
  EEG_DATA_CALLBACK().replace([&](std::string id, EEGData) { seen.push_back("eeg:" + id); });
  IMU_DATA_CALLBACK().replace([&](std::string id, IMUData) { seen.push_back("imu:" + id); });
  PPG_DATA_CALLBACK().replace([&](std::string id, PPGData) { seen.push_back("ppg:" + id); });
  DEVICE_INFO_CALLBACK().replace(
      [&](std::string id, BLEDeviceInfo info) { seen.push_back("info:" + id + ":" + info.model); });
}

TEST_F(Dispatch, DeliveriesComeInTheirFixedOrder) {
  listen_to_everything(seen);
  const std::string id = "0a:1b:2c:3d:4e:5f";
  feed(id, mcu_frame(full_mcu_packet()));
  // Too few samples for band power yet.
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "audio-json:" + id, "audio-object:" + id, "resource-json:" + id,
                        "json:" + id + ":77", "battery-level:0A:1B:2C:3D:4E:5F:100",
                        "battery-status:" + id + ":100", "eeg:" + id, "imu:" + id, "ppg:" + id}));

  // Band power comes before the EEG data that completed its window.
  proto::McuApp eeg;
  eeg.sensor_data = proto::SensorData{};
  eeg.sensor_data->eeg_data = proto::EegData{.sample_rate_hz = 256};
  eeg.sensor_data->eeg_data->eeg_voltages.assign(512 + 256 - 4, 1.0f);
  feed(id, mcu_frame(eeg));
  EXPECT_EQ(take(), (std::vector<std::string>{"json:" + id + ":0", "band:" + id, "band:" + id,
                                              "eeg:" + id}));
}

TEST_F(Dispatch, StreamStepOnlyForTheMcuAndBatteryLevelOnlyForAddresses) {
  listen_to_everything(seen);
  // A device id that is not an address loses only the battery level.
  proto::McuApp battery;
  battery.battery_status = proto::BatteryStatus{.level = 40};
  feed("my-device", mcu_frame(battery));
  EXPECT_EQ(take(), (std::vector<std::string>{"json:my-device:0", "battery-status:my-device:40"}));

  // The BT chip's device information is not the MCU's.
  proto::BtApp bt;
  bt.msg_id = 4;
  bt.device_info = proto::BtDeviceInfo{.device_name = "bt"};
  feed("my-device", bt_frame(bt));
  proto::McuApp mcu;
  mcu.msg_id = 5;
  mcu.device_info = proto::DeviceInfo{.serial_number = "SN", .model = "HB1"};
  feed("my-device", mcu_frame(mcu));
  EXPECT_EQ(take(), (std::vector<std::string>{"json:my-device:4", "json:my-device:5",
                                              "info:my-device:HB1"}));

  // A request frame read back: its JSON, nothing else.
  const auto request = build_mcu_frame(proto::AppMcu{.msg_id = 6}).frame;
  feed("my-device", Bytes8(request.begin(), request.end()));
  EXPECT_EQ(take(), (std::vector<std::string>{"json:my-device:6"}));
}

TEST_F(Dispatch, PacketWithoutJsonStillReachesTheOtherCallbacks) {
  listen_to_everything(seen);
  proto::McuApp m;
  m.audio_event = proto::AudioEvent{.type = 999};  // a value without a name: no JSON
  m.battery_status = proto::BatteryStatus{.level = 1};
  feed("dev", mcu_frame(m));
  EXPECT_EQ(take(), (std::vector<std::string>{"audio-object:dev", "battery-status:dev:1"}));

  // A payload that does not decode delivers nothing.
  feed("dev", device_frame(3, 1, {0x0A, 0xFF}));
  EXPECT_TRUE(take().empty());
}

// A new band-power callable starts every device's window afresh.
TEST_F(Dispatch, NewBandPowerCallableDiscardsTheSamplesHeld) {
  set_eeg_band_power_callback([this](std::string, EEGBandPower) { seen.push_back("band"); });
  proto::McuApp eeg;
  eeg.sensor_data = proto::SensorData{};
  eeg.sensor_data->eeg_data = proto::EegData{.sample_rate_hz = 256};
  eeg.sensor_data->eeg_data->eeg_voltages.assign(511, 1.0f);
  feed("fresh", mcu_frame(eeg));
  set_eeg_band_power_callback([this](std::string, EEGBandPower) { seen.push_back("band2"); });
  eeg.sensor_data->eeg_data->eeg_voltages.assign(1, 1.0f);
  feed("fresh", mcu_frame(eeg));  // would finish the old window
  eeg.sensor_data->eeg_data->eeg_voltages.assign(511, 1.0f);
  feed("fresh", mcu_frame(eeg));
  EXPECT_EQ(take(),
            (std::vector<std::string>{"json:fresh:0", "json:fresh:0", "json:fresh:0", "band2"}));
}

TEST_F(Dispatch, NoCallbacksNoBandPowerState) {
  EEG_BAND_POWER_CALLBACK().empty();
  proto::McuApp eeg;
  eeg.sensor_data = proto::SensorData{};
  eeg.sensor_data->eeg_data = proto::EegData{.sample_rate_hz = 256};
  eeg.sensor_data->eeg_data->eeg_voltages.assign(511, 1.0f);
  feed("quiet", mcu_frame(eeg));
  // Had a state been fed, one more sample would finish a window now (the
  // slot is filled directly, without the setter's emptying of the states).
  EEG_BAND_POWER_CALLBACK().replace([this](std::string, EEGBandPower) { seen.push_back("band"); });
  eeg.sensor_data->eeg_data->eeg_voltages = {1};
  feed("quiet", mcu_frame(eeg));
  EXPECT_EQ(take(), (std::vector<std::string>{"json:quiet:0", "json:quiet:0"}));
}

}  // namespace
}  // namespace solvane::engine
