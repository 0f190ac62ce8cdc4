// Device packets as JSON text and as the packet log prints them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "solvane/proto/json/packet.hpp"

namespace solvane::proto::json {
namespace {

// One packet with its expected text and log line; an empty log expectation
// means the log has no text (and `fails`, if set, is the text's error).
struct PacketCase {
  // Labels the case in SCOPED_TRACE output, so a failing entry in a table can be told apart from
  // the others.
  std::string name;
  // Rebuilds a PacketRef on each call. The message it points at lives in a shared_ptr held by the
  // function, so the pointer stays valid as long as the case does.
  std::function<PacketRef()> packet;
  // Exact expected output of device_packet_to_json. It is not looked at when `fails` is set.
  std::string text;
  // Expected result of packet_log_json. Failing cases hold nullopt here, meaning the log must have
  // no text.
  std::optional<std::string> log;
  // When set, the case must fail with the message "Invalid variant " followed by this number, and
  // the log must be nullopt.
  std::optional<std::int32_t> fails;
};

// Moves the message into a shared_ptr and captures that pointer by value. Every copy of the
// returned function, and of the PacketCase that holds it, shares one message that outlives the
// vector of cases.
template <class M>
std::function<PacketRef()> hold(M m) {
  auto held = std::make_shared<M>(std::move(m));
  // The cast hands PacketRef a pointer to const, so the reference cannot be used to change the
  // held message.
  return [held] { return PacketRef(static_cast<const M*>(held.get())); };
}

template <class M>
PacketCase packet(std::string name, M m, std::string text, std::optional<std::string> log) {
  // Success case: with no failure number, check compares both the text and the log against the
  // expectations.
  return {std::move(name), hold(std::move(m)), std::move(text), std::move(log), std::nullopt};
}

template <class M>
PacketCase failing(std::string name, M m, std::int32_t variant) {
  // Failure case: the text expectation is empty and the log is nullopt. check returns before
  // comparing any text.
  return {std::move(name), hold(std::move(m)), "", std::nullopt, variant};
}

// Runs both writers on the same PacketRef. A failing case must make the text writer fail and the
// log writer return nullopt at the same time.
void check(const PacketCase& c) {
  SCOPED_TRACE(c.name);
  const PacketRef p = c.packet();
  std::string text;
  // The writer appends to `text` rather than replacing it (see AppendsToTheCallersBuffer), so
  // `text` must start empty here.
  const WriteResult r = device_packet_to_json(p, text);
  const std::optional<std::string> log = packet_log_json(p);
  if (c.fails) {
    // Prints whatever was written, which helps diagnose a case that succeeds when it should fail.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "Invalid variant " + std::to_string(*c.fails));
    EXPECT_EQ(log, std::nullopt);
    return;
  }
  // ASSERT leaves check here on an unexpected failure, so r.error() is read only when r holds an
  // error.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(log, c.log);
}

// NaN floats are written as null in both the text and the log.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The text writes empty sub-messages as {} and keeps the writer's field order. The log drops empty
// and default entries, sorts keys but puts msgId first, and widens floats, e.g. 0.1f becomes
// 0.10000000149011612. An envelope pruned to nothing logs as "{}" with no envelope key.
TEST(JsonWritePacket, EnvelopesAsTextAndLog) {
  const std::vector<PacketCase> cases = {
      packet("marker true", AppMcu{.msg_id = 5, .get_device_info = BoolValue{.value = true}},
             R"({"App2Mcu":{"msgId":5,"getDeviceInfo":{"value":true}}})",
             R"({"App2Mcu":{"msgId":5,"getDeviceInfo":{"value":true}}})"),
      packet("marker false is pruned in the log",
             AppMcu{.msg_id = 5, .get_device_info = BoolValue{}},
             R"({"App2Mcu":{"msgId":5,"getDeviceInfo":{}}})", R"({"App2Mcu":{"msgId":5}})"),
      packet("plain bool of AppBt", AppBt{.msg_id = 1, .get_device_info = true},
             R"({"App2Bt":{"msgId":1,"getDeviceInfo":true}})",
             R"({"App2Bt":{"msgId":1,"getDeviceInfo":true}})"),
      packet("snooze only prunes to nothing", AppMcu{.snooze_session = Empty{}},
             R"({"App2Mcu":{"snoozeSession":{}}})", "{}"),
      packet("empty envelope", AppMcu{}, R"({"App2Mcu":{}})", "{}"),
      packet("record open",
             AppMcu{.msg_id = 9,
                    .sleep_record = SleepRecordReq{.operation = RecordOpenReq{.record_id = 3}}},
             R"({"App2Mcu":{"msgId":9,"sleepRecord":{"open":{"recordId":3}}}})",
             R"({"App2Mcu":{"msgId":9,"sleepRecord":{"open":{"recordId":3}}}})"),
      packet("record list is never pruned",
             AppMcu{.msg_id = 3, .sleep_record = SleepRecordReq{.operation = RecordListReq{}}},
             R"({"App2Mcu":{"msgId":3,"sleepRecord":{"list":{}}}})",
             R"({"App2Mcu":{"msgId":3,"sleepRecord":{"list":{}}}})"),
      packet("sync timestamp as string", AppMcu{.sync_timestamp_ms = 1},
             R"({"App2Mcu":{"syncTimestampMs":"1"}})", R"({"App2Mcu":{"syncTimestampMs":"1"}})"),
      packet(
          "msgId first, the rest in key order",
          AppMcu{.msg_id = 12, .anc_setting = AncSetting{.mode = 1, .level = 3}},
          R"({"App2Mcu":{"msgId":12,"ancSetting":{"mode":"ANC_MODE_ON","level":"ANC_LEVEL_DEEP"}}})",
          R"({"App2Mcu":{"msgId":12,"ancSetting":{"level":"ANC_LEVEL_DEEP","mode":"ANC_MODE_ON"}}})"),
      packet("no msgId: plain key order", AppMcu{.anc_setting = AncSetting{.mode = 1}},
             R"({"App2Mcu":{"ancSetting":{"mode":"ANC_MODE_ON"}}})",
             R"({"App2Mcu":{"ancSetting":{"mode":"ANC_MODE_ON"}}})"),
      packet("battery",
             McuApp{.msg_id = 7, .battery_status = BatteryStatus{.level = 80, .charging = true}},
             R"({"Mcu2App":{"msgId":7,"batteryStatus":{"level":80,"charging":true}}})",
             R"({"Mcu2App":{"msgId":7,"batteryStatus":{"charging":true,"level":80}}})"),
      packet("error name", McuApp{.error = 4}, R"({"Mcu2App":{"error":"BUSY"}})",
             R"({"Mcu2App":{"error":"BUSY"}})"),
      packet("empty alarm list left out", McuApp{.msg_id = 1}, R"({"Mcu2App":{"msgId":1}})",
             R"({"Mcu2App":{"msgId":1}})"),
      packet("default alarm pruned from the log",
             McuApp{.msg_id = 1, .alarm_configs = {AlarmConfig{}}},
             R"({"Mcu2App":{"msgId":1,"alarmConfigs":[{}]}})", R"({"Mcu2App":{"msgId":1}})"),
      packet("floats widened only in the log",
             McuApp{.msg_id = 2,
                    .sensor_data =
                        SensorData{.eeg_data = EegData{.eeg_voltages = {1.5f, kNaN, 0.1f}}}},
             R"({"Mcu2App":{"msgId":2,"sensorData":{"eegData":{"eegVoltages":[1.5,null,0.1]}}}})",
             R"({"Mcu2App":{"msgId":2,"sensorData":{"eegData":{"eegVoltages":)"
             R"([1.5,null,0.10000000149011612]}}}})"),
      packet(
          "empty elements pruned, order kept",
          McuApp{.sensor_data =
                     SensorData{
                         .ppg_data =
                             PpgData{.report = PpgReport{.raw = {RawData{}, RawData{.ir = 2},
                                                                 RawData{}, RawData{.red = -1}}}}}},
          R"({"Mcu2App":{"sensorData":{"ppgData":{"report":{"raw":[{},{"ir":2},{},{"red":-1}]}}}}})",
          R"({"Mcu2App":{"sensorData":{"ppgData":{"report":{"raw":[{"ir":2},{"red":-1}]}}}}})"),
      packet("remove response prunes to the envelope",
             McuApp{.msg_id = 2, .sleep_record = SleepRecordResp{.result = RecordRemoveResp{}}},
             R"({"Mcu2App":{"msgId":2,"sleepRecord":{"remove":{}}}})",
             R"({"Mcu2App":{"msgId":2}})"),
      packet("listing kept whole under list",
             McuApp{.msg_id = 2,
                    .sleep_record =
                        SleepRecordResp{.result = RecordListResp{.records = {RecordEntry{}}}}},
             R"({"Mcu2App":{"msgId":2,"sleepRecord":{"list":{"records":[{}]}}}})",
             R"({"Mcu2App":{"msgId":2,"sleepRecord":{"list":{"records":[{}]}}}})"),
      packet("bt error name", BtApp{.msg_id = 3, .error = 1},
             R"({"Bt2App":{"msgId":3,"error":"ERR_SUCCESS"}})",
             R"({"Bt2App":{"msgId":3,"error":"ERR_SUCCESS"}})"),
      packet("connection control",
             AppBt{.app_connection_control = AppConnectionControl{.action = 2}},
             R"({"App2Bt":{"appConnectionControl":{"action":"UNBIND"}}})",
             R"({"App2Bt":{"appConnectionControl":{"action":"UNBIND"}}})"),
      packet("ota request through the bt chip", AppBt{.msg_id = 4, .ota_req = OtaReq{.cmd = 6}},
             R"({"App2Bt":{"msgId":4,"otaReq":{"cmd":"OTA_STATUS"}}})",
             R"({"App2Bt":{"msgId":4,"otaReq":{"cmd":"OTA_STATUS"}}})"),
      packet("session status",
             McuApp{.msg_id = 8,
                    .session_status =
                        SessionStatus{.state = 5, .sleep_stage = 4, .elapsed_seconds = 60}},
             R"({"Mcu2App":{"msgId":8,"sessionStatus":{"state":"SESSION_STATE_MONITORING",)"
             R"("sleepStage":"SLEEP_STAGE_DEEP","elapsedSeconds":60}}})",
             R"({"Mcu2App":{"msgId":8,"sessionStatus":{"elapsedSeconds":60,)"
             R"("sleepStage":"SLEEP_STAGE_DEEP","state":"SESSION_STATE_MONITORING"}}})"),
  };
  // An ASSERT failure inside check returns only from check, so the loop still runs the remaining
  // cases.
  for (const auto& c : cases) check(c);
}

// For an App2Mcu packet the log fills each present sub-configuration with its missing fields at
// zero values, e.g. eegConfig gains eegSubscription false and filter 0. An Mcu2App response logs
// only what was set.
TEST(JsonWritePacket, OutgoingSensorConfigShowsEveryField) {
  const SensorConfig config{.eeg_config = EegConfig{.sample_rate = 256},
                            .ppg_config = PpgConfig{.ppg_rate = 2},
                            .imu_config = ImuConfig{}};
  // Even the empty imuConfig is filled in the log, gaining accSubscription, gyroSubscription and
  // sampleRate.
  check(packet("request", AppMcu{.msg_id = 6, .sensor_config = config},
               R"({"App2Mcu":{"msgId":6,"sensorConfig":{"eegConfig":{"sampleRate":)"
               R"("EEG_SAMPLE_RATE_256HZ"},"ppgConfig":{"ppgRate":"PPG_REPORT_RATE_1HZ"},)"
               R"("imuConfig":{}}}})",
               R"({"App2Mcu":{"msgId":6,"sensorConfig":{"eegConfig":{"eegSubscription":false,)"
               R"("filter":0,"sampleRate":"EEG_SAMPLE_RATE_256HZ"},"imuConfig":{)"
               R"("accSubscription":false,"gyroSubscription":false,"sampleRate":0},)"
               R"("ppgConfig":{"ppgMode":0,"ppgRate":"PPG_REPORT_RATE_1HZ"}}}})"));
  // Same config sent the other way: the log drops the empty imuConfig instead of filling it.
  check(packet("response is not supplemented", McuApp{.msg_id = 6, .sensor_config = config},
               R"({"Mcu2App":{"msgId":6,"sensorConfig":{"eegConfig":{"sampleRate":)"
               R"("EEG_SAMPLE_RATE_256HZ"},"ppgConfig":{"ppgRate":"PPG_REPORT_RATE_1HZ"},)"
               R"("imuConfig":{}}}})",
               R"({"Mcu2App":{"msgId":6,"sensorConfig":{"eegConfig":{"sampleRate":)"
               R"("EEG_SAMPLE_RATE_256HZ"},"ppgConfig":{"ppgRate":"PPG_REPORT_RATE_1HZ"}}}})"));
  // With no sub-configuration present nothing is supplemented. The empty sensorConfig is pruned
  // and the log keeps only msgId.
  check(packet("no sub-configuration", AppMcu{.msg_id = 6, .sensor_config = SensorConfig{}},
               R"({"App2Mcu":{"msgId":6,"sensorConfig":{}}})", R"({"App2Mcu":{"msgId":6}})"));
}

// json_insert_sensor_config adds a key only when it is absent and never overwrites. An existing
// object gains only its missing fields, and an existing non-object is left alone. A new key whose
// default is not an object appears as {}.
TEST(JsonWritePacket, InsertSensorConfigNeverReplaces) {
  Object sc;
  sc["eegConfig"] = Object{{"sampleRate", Value("EEG_SAMPLE_RATE_250HZ")}};
  sc["ppgConfig"] = Value(3u);
  // eegConfig keeps its string sampleRate instead of taking 250, but gains filter 0.
  json_insert_sensor_config(sc, "eegConfig",
                            Object{{"sampleRate", Value(250)}, {"filter", Value(0u)}});
  // ppgConfig holds a number, not an object, so ppgMode is not added and it stays 3.
  json_insert_sensor_config(sc, "ppgConfig", Object{{"ppgMode", Value(0u)}});
  json_insert_sensor_config(sc, "imuConfig", Value(true));
  // The serialized Object has sorted keys, which puts imuConfig between eegConfig and ppgConfig.
  EXPECT_EQ(to_string(Value(sc)),
            R"({"eegConfig":{"filter":0,"sampleRate":"EEG_SAMPLE_RATE_250HZ"},"imuConfig":{},)"
            R"("ppgConfig":3})");
}

// A name missing anywhere in the packet fails the text and silences the log.
TEST(JsonWritePacket, InvalidVariantAtEveryDepth) {
  // Builds two default tracks, then pushes a slice with stage 6 onto the second one. The error can
  // be found only by walking past the first element of the list.
  AppMcu deep_session{
      .session_config = SessionConfig{
          .audio = AudioConfig{.audio_tracks = {AudioTrackConfig{}, AudioTrackConfig{}}}}};
  // session_config and audio are reached with ->, which relies on the designated initializer above
  // having made both present.
  deep_session.session_config->audio->audio_tracks[1].audio_slices.push_back(
      AudioSliceConfig{.stage = 6});
  // Each case hides one out-of-range enum number at a different depth: envelope fields, nested
  // sub-messages, list elements, and entries inside a listing response.
  const std::vector<PacketCase> cases = {
      failing("envelope error", McuApp{.msg_id = 1, .error = 10}, 10),
      failing("envelope error 12", McuApp{.error = 12}, 12),
      failing("bt envelope error", BtApp{.error = 8}, 8),
      failing("connection action",
              AppBt{.app_connection_control = AppConnectionControl{.action = 3}}, 3),
      failing("connection state",
              BtApp{.app_connection_control_resp = AppConnectionControlResp{.state = -1}}, -1),
      failing("status posture", McuApp{.session_status = SessionStatus{.posture = 7}}, 7),
      failing("eeg rate",
              McuApp{.sensor_data = SensorData{.eeg_data = EegData{.sample_rate_hz = 128}}}, 128),
      failing(
          "ppg contact",
          McuApp{.sensor_data = SensorData{.ppg_data = PpgData{.report = PpgReport{.contact = 3}}}},
          3),
      failing("slice stage in a second track", deep_session, 6),
      failing("channel result led",
              McuApp{.factory_test =
                         FactoryTestResp{
                             .ppg_test =
                                 PpgTestResp{.channel_results = {FactoryChannelResult{.led = 9}}}}},
              9),
      failing(
          "bt status frequency",
          BtApp{.factory_bt_resp = FactoryBtResp{.status = FactoryBtStatus{.frequency_point = 4}}},
          4),
      failing("record entry state",
              McuApp{.sleep_record =
                         SleepRecordResp{.result =
                                             RecordListResp{.records = {RecordEntry{.state = 3}}}}},
              3),
      failing(
          "summary inside the session result",
          McuApp{.session_result = SessionResult{.summary = SleepSessionSummary{.wake_status = 4}}},
          4),
      failing("outgoing sensor config",
              AppMcu{.sensor_config = SensorConfig{.imu_config = ImuConfig{.sample_rate = 24}}},
              24),
      failing("reset code", AppMcu{.factory_reset = FactoryResetReq{.verify_code = 3}}, 3),
  };
  // check compares the number in the error message, so each case pins down which value was
  // rejected.
  for (const auto& c : cases) check(c);
}

// The writer appends after any existing content of the caller's string. A null PacketRef still
// writes its envelope key.
TEST(JsonWritePacket, AppendsToTheCallersBuffer) {
  std::string out = "prefix ";
  const McuApp m{.msg_id = 1};
  // out keeps its "prefix " and the packet JSON follows it directly.
  ASSERT_TRUE(device_packet_to_json(PacketRef(&m), out));
  EXPECT_EQ(out, R"(prefix {"Mcu2App":{"msgId":1}})");
  // packet_key gives the envelope key alone, matching the outer key of the text.
  EXPECT_EQ(packet_key(PacketRef(&m)), "Mcu2App");

  // A null pointer of a given message type still tells PacketRef which envelope to write.
  const AppBt* missing = nullptr;
  out.clear();
  // Null is not an error: the text is the empty envelope and the log is "{}", like the empty
  // AppMcu case above.
  ASSERT_TRUE(device_packet_to_json(PacketRef(missing), out));
  EXPECT_EQ(out, R"({"App2Bt":{}})");
  EXPECT_EQ(packet_log_json(PacketRef(missing)), "{}");
}

}  // namespace
}  // namespace solvane::proto::json
