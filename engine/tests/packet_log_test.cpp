/*
 * Checks how log_packet turns device packets into lines under the packet_log target. Sensor
 * streams, sleep records and transfers get summaries, other packets get full JSON lines, and the
 * label depends on the call's direction and the packet's envelope. Sensor streams and transfers
 * are sampled, so whether a line appears depends on a sequence number or on a per-kind counter
 * that persists across calls. The fixture installs a recording sink at Debug and empties it. rx
 * logs one received packet and returns that target's messages, and TearDown turns logging off.
 */
#include "solvane/engine/packet_log.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "solvane/engine/msg_builder.hpp"
#include "solvane/engine/packet_json.hpp"
#include "solvane/testing/device_frames.hpp"

namespace solvane::engine {
namespace {

constexpr const char* kTarget = "solvane_sdk::proto::packet_log";

// Wraps a message in an inbound envelope that owns it through a unique_ptr.
DevicePacket mcu(proto::McuApp m) { return Mcu2App{std::make_unique<proto::McuApp>(std::move(m))}; }
DevicePacket bt(proto::BtApp m) { return Bt2App{std::make_unique<proto::BtApp>(std::move(m))}; }

class PacketLog : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = &testing::RecordingSink::install();
    log::set_max_level(log::Level::Debug);
    sink->take();
  }
  void TearDown() override { log::set_max_level(log::Level::Off); }
  std::vector<std::string> rx(const DevicePacket& p) {
    log_packet("RX", "dev", p);
    // messages() must consume what it returns, since each consecutive rx call sees only its own
    // line.
    return sink->messages(kTarget);
  }
  testing::RecordingSink* sink = nullptr;
};

proto::McuApp eeg(std::uint32_t seq) {
  proto::McuApp m;
  m.msg_id = 12;
  m.sensor_data = proto::SensorData{};
  m.sensor_data->eeg_data =
      proto::EegData{.seq_num = seq, .timestamp_ms = 1000, .sample_rate_hz = 256, .filter = 1};
  m.sensor_data->eeg_data->electrode_status = proto::EegElectrodeStatus{};
  return m;
}

using Lines = std::vector<std::string>;

TEST_F(PacketLog, SensorStreamsAreSampledBySequenceNumber) {
  // Seq 40 is logged and seq 5 is not. Rate 256 prints under its enum name, and an electrode
  // status adds leadOff and quality.
  EXPECT_EQ(rx(mcu(eeg(40))),
            Lines{"RX EEG, msgId=12, seq=40, ts=1000, rate=EEG_SAMPLE_RATE_256HZ, "
                  "filter=1, leadOff=false, quality=EEG_QUALITY_PASS"});
  EXPECT_EQ(rx(mcu(eeg(5))), Lines{});
  auto no_status = eeg(0);
  no_status.msg_id = 0;
  no_status.sensor_data->eeg_data->electrode_status.reset();
  no_status.sensor_data->eeg_data->sample_rate_hz = 500;
  // With msg id 0 the msgId part is left out, and the unnamed rate 500 prints as a number. Without
  // an electrode status, leadOff and quality are dropped.
  EXPECT_EQ(rx(mcu(no_status)), Lines{"RX EEG, seq=0, ts=1000, rate=500, filter=1"});

  // EEG decides for a packet that also carries PPG.
  auto both = eeg(7);
  both.sensor_data->ppg_data = proto::PpgData{.seq_num = 5};
  // Seq 7 is skipped here, even though PPG seq 5 is logged when it stands alone.
  EXPECT_EQ(rx(mcu(both)), Lines{});

  proto::McuApp ppg;
  ppg.sensor_data = proto::SensorData{};
  ppg.sensor_data->ppg_data = proto::PpgData{.seq_num = 5};
  ppg.sensor_data->ppg_data->report = proto::PpgReport{.contact = 1,
                                                       .hr = proto::HrResult{725, 90},
                                                       .hrv = proto::HrvResult{{800, 810}, 70},
                                                       .spo2 = proto::Spo2Result{98, 80}};
  // hr 725 prints as 72.5, the stored value divided by ten. Confidences print as percentages and
  // the RR intervals as a list.
  EXPECT_EQ(rx(mcu(ppg)), Lines{"RX PPG, seq=5, contact=PPG_CONTACT_ON, hr=72.5(conf=90%), "
                                "spo2=98(conf=80%), rr=[800, 810](conf=70%)"});
  ppg.sensor_data->ppg_data->seq_num = 6;
  EXPECT_EQ(rx(mcu(ppg)), Lines{});

  proto::McuApp imu;
  imu.sensor_data = proto::SensorData{};
  imu.sensor_data->imu_data = proto::ImuData{.seq_num = 100};
  // IMU seq 100 is logged and 60 is not.
  EXPECT_EQ(rx(mcu(imu)), Lines{"RX IMU, seq=100"});
  imu.sensor_data->imu_data->seq_num = 60;
  EXPECT_EQ(rx(mcu(imu)), Lines{});

  proto::McuApp empty;
  empty.msg_id = 3;
  empty.sensor_data = proto::SensorData{};
  // Sensor data with no stream set falls back to a generic line with the msg id.
  EXPECT_EQ(rx(mcu(empty)), Lines{"Received SensorData message, msgId=3"});
}

TEST_F(PacketLog, SleepRecordResponsesAlwaysSummarised) {
  struct Case {
    proto::SleepRecordResp resp;
    const char* line;
  };
  // With no result set, the line says result=none. The list line counts its two entries, and the
  // read line gives the data size (3) rather than the bytes.
  const Case cases[] = {
      {{}, "Mcu2App sleepRecord msgId=4, result=none"},
      {{proto::RecordListResp{{{}, {}}}}, "Mcu2App sleepRecord.list msgId=4, count=2"},
      {{proto::RecordOpenResp{.record_id = 9, .file_size = 4096}},
       "Mcu2App sleepRecord.open msgId=4, recordId=9, size=4096"},
      {{proto::RecordReadResp{.offset = 512, .data = {1, 2, 3}}},
       "Mcu2App sleepRecord.read msgId=4, offset=512, size=3"},
      {{proto::RecordRemoveResp{.already_absent = true}},
       "Mcu2App sleepRecord.remove msgId=4, alreadyAbsent=true"},
      {{proto::RecordSyncCompleteResp{.record_id = 9}},
       "Mcu2App sleepRecord.syncComplete msgId=4, recordId=9"},
  };
  for (const Case& c : cases) {
    proto::McuApp m;
    m.msg_id = 4;
    m.sleep_record = c.resp;
    EXPECT_EQ(rx(mcu(m)), Lines{c.line});
  }
}

// Each counter is used by this test only, so counts start at 0 here.
TEST_F(PacketLog, TransfersAreSampledByTheirCounters) {
  proto::BtApp ota;
  ota.msg_id = 5;
  ota.ota_resp = proto::OtaResp{.state = proto::OtaState::DOWNLOADING, .offset = 4096};
  int written = 0;
  // Out of 101 identical DOWNLOADING answers, only the 1st, 51st and 101st are written: one in
  // every 50, counted from the first.
  for (int i = 0; i < 101; ++i) {
    const auto lines = rx(bt(ota));
    written += static_cast<int>(lines.size());
    if (i == 0 || i == 50 || i == 100) {
      EXPECT_EQ(lines, Lines{"Bt2App OTA msgId=5, state=DOWNLOADING, offset=4096"}) << i;
    }
  }
  EXPECT_EQ(written, 3);
  ota.ota_resp->state = proto::OtaState::VERIFYING;  // other states: in full, every time
  for (int i = 0; i < 2; ++i) {
    const auto lines = rx(bt(ota));
    ASSERT_EQ(lines.size(), 1u);
    // States that are not sampled go out as the full JSON line under the RX label.
    EXPECT_TRUE(lines[0].starts_with("RX: ")) << lines[0];
  }

  // One counter for the three audio transfer states: every 50th RECEIVING,
  // every 10th of the window states.
  proto::BtApp audio;
  audio.msg_id = 6;
  audio.audio_resource_resp =
      proto::AudioResourceResp{.resource_id = 3, .offset = 8, .window_id = 2};
  std::vector<int> written_at;
  // Even i are WINDOW_READY and odd i RECEIVING, and all twelve calls advance the one counter.
  for (int i = 0; i < 12; ++i) {
    audio.audio_resource_resp->state = i % 2 == 0 ? proto::ResourceTransferState::WINDOW_READY
                                                  : proto::ResourceTransferState::RECEIVING;
    if (!rx(bt(audio)).empty()) written_at.push_back(i);
  }
  EXPECT_EQ(written_at, (std::vector<int>{0, 10}));  // count 11 (RECEIVING) is not written
  audio.audio_resource_resp->state = proto::ResourceTransferState::WINDOW_READY;
  // Eight more calls bring the counter to 20, so the next WINDOW_READY is written.
  for (int i = 12; i < 20; ++i) rx(bt(audio));
  EXPECT_EQ(rx(bt(audio)), Lines{"Bt2App audioResource msgId=6, resourceId=3, state=WINDOW_READY, "
                                 "offset=8, windowId=2"});

  proto::BtApp ui;
  ui.msg_id = 7;
  ui.ui_resource_resp = proto::UiResourceResp{.state = 2, .resource_id = 1, .offset = 64};
  // UI state 2 prints as RECEIVING, and the second identical answer is skipped.
  EXPECT_EQ(rx(bt(ui)),
            Lines{"Bt2App uiResource msgId=7, resourceId=1, state=RECEIVING, offset=64"});
  EXPECT_EQ(rx(bt(ui)), Lines{});

  proto::McuApp mcu_ota;
  mcu_ota.msg_id = 5;
  mcu_ota.ota_resp = proto::OtaResp{.state = 1, .offset = 4096};
  // The MCU's OTA answers keep their own counter: the BT answers above do not make this first one
  // skip.
  EXPECT_EQ(rx(mcu(mcu_ota)), Lines{"Mcu2App OTA msgId=5, state=DOWNLOADING, offset=4096"});
  EXPECT_EQ(rx(mcu(mcu_ota)), Lines{});
}

TEST_F(PacketLog, FullRecordsAndTheirLabels) {
  auto text_of = [](const DevicePacket& p) { return *packet_log_json(p); };
  const DevicePacket request = App2Mcu{std::make_unique<proto::AppMcu>(proto::AppMcu{.msg_id = 2})};
  const DevicePacket to_bt = App2Bt{std::make_unique<proto::AppBt>(proto::AppBt{.msg_id = 3})};
  proto::BtApp answer;
  answer.msg_id = 4;
  const DevicePacket from_bt = bt(answer);

  log_packet("TX", "dev", request);
  log_packet("TX", "dev", from_bt);
  log_packet("RX", "dev", to_bt);
  log_packet("RX", "dev", from_bt);
  // The direction becomes the label only when it matches the envelope. A request sent with TX and
  // a Bt2App received with RX keep it, while a Bt2App sent or an App2Bt received is labelled
  // Packet.
  EXPECT_EQ(sink->messages(kTarget),
            (Lines{"TX: " + text_of(request), "Packet: " + text_of(from_bt),
                   "Packet: " + text_of(to_bt), "RX: " + text_of(from_bt)}));

  // A packet without JSON (an enum value without a name) gets a Debug line.
  proto::McuApp nameless;
  nameless.audio_event = proto::AudioEvent{.type = 999};
  log_packet("RX", "dev", mcu(nameless));
  // take() returns every record, so this also shows that only the Debug line was written.
  auto records = sink->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Debug);
  EXPECT_EQ(records[0].message,
            "Failed to format packet log: direction=RX, device=dev, module=MCU");
}

TEST_F(PacketLog, FailedWritesOfFramesOnly) {
  // Bytes that do not form a frame produce no record.
  log_failed_packet("dev", std::vector<std::uint8_t>{1, 2, 3}, "boom");
  EXPECT_TRUE(sink->take().empty());

  const auto frame = build_mcu_frame(proto::AppMcu{.msg_id = 9}).frame;
  const DevicePacket sent = App2Mcu{std::make_unique<proto::AppMcu>(proto::AppMcu{.msg_id = 9})};
  // Building the frame writes builder records, so they are cleared and only the failure line is
  // counted.
  sink->take();  // the builder's own records
  log_failed_packet("dev", frame, "Write failed");
  auto records = sink->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  // The failed frame is decoded back into its App2Mcu packet and logged at Error, with its JSON
  // and the given error text.
  EXPECT_EQ(records[0].message, "TX failed: " + *packet_log_json(sent) + ", error=Write failed");
}

TEST(PacketLogFormat, OtaAndUiSummaries) {
  // States 0 and 1 print as NONE and DOWNLOADING. States 11 and -2 have no name and print as
  // numbers.
  EXPECT_EQ(format_ota_summary("Mcu2App OTA", 5, 1, 4096),
            "Mcu2App OTA msgId=5, state=DOWNLOADING, offset=4096");
  EXPECT_EQ(format_ota_summary("Bt2App OTA", 1, 0, 0), "Bt2App OTA msgId=1, state=NONE, offset=0");
  EXPECT_EQ(format_ota_summary("Bt2App OTA", 1, 11, 0), "Bt2App OTA msgId=1, state=11, offset=0");
  EXPECT_EQ(format_ota_summary("Bt2App OTA", 1, -2, 0), "Bt2App OTA msgId=1, state=-2, offset=0");
  proto::BtApp ui;
  ui.msg_id = 2;
  ui.ui_resource_resp = proto::UiResourceResp{.state = 10, .resource_id = 4, .offset = 1};
  // UI state 10 prints as CANCELLED.
  EXPECT_EQ(format_ui_resource_summary(ui),
            "Bt2App uiResource msgId=2, resourceId=4, state=CANCELLED, offset=1");
}

}  // namespace
}  // namespace solvane::engine
