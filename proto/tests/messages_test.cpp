// The bodies of the device protocol: byte vectors, error paths through every
// nesting, oneofs, fields whose type differs between envelopes, and round
// trips over every message of the schema; enum values by name and number.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "solvane/proto/enum_text.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/proto/golden/message_fill.hpp"
#include "solvane/testing/hex.hpp"

namespace solvane::proto {
namespace {

using ::solvane::testing::hex;

// Chooses the decoder that outcome() runs. The first four select envelope decoders; Payload and
// Upload decode the two sleep-record messages on their own, with no envelope around them.
enum class Entry { AppMcu, McuApp, AppBt, BtApp, Payload, Upload };

// Turns any decode result that tests as bool into "ok" or its error text. The template accepts
// each decoder's own result type without naming it.
template <class R>
std::string outcome_of(const R& r) {
  // error() is read only when the result is false, so a successful result never has its error
  // touched.
  return r ? std::string("ok") : r.error().message();
}

// "ok", or the error text without its fixed prefix.
std::string outcome(Entry entry, std::string_view input) {
  // hex() turns the spaced hex text of a table row into the bytes the decoders read.
  const Bytes b = hex(input);
  std::string text;
  // Each Entry value calls exactly one decoder. Only the message text is kept, so all six result
  // types reduce to one string.
  switch (entry) {
    case Entry::AppMcu: text = outcome_of(decode_app_mcu(b)); break;
    case Entry::McuApp: text = outcome_of(decode_mcu_app(b)); break;
    case Entry::AppBt: text = outcome_of(decode_app_bt(b)); break;
    case Entry::BtApp: text = outcome_of(decode_bt_app(b)); break;
    case Entry::Payload: text = outcome_of(decode_sleep_record_payload(b)); break;
    case Entry::Upload: text = outcome_of(decode_sleep_record_upload(b)); break;
  }
  // Every decode error starts with this fixed text. Removing it lets the tables list only the
  // field path and the cause. Text without the prefix, such as "ok", passes through unchanged.
  const std::string prefix = "failed to decode Protobuf message: ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

// Decodes a bare message of type M through the generic decode template. A failure is recorded as a
// non-fatal expectation with its message, and a default M is returned so the calling test keeps
// running. The later field comparisons then fail against that default.
template <class M>
M decoded(std::string_view input) {
  auto r = decode<M>(hex(input));
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : M{};
}

// The two causes that recur most in the path table below, kept as constants so each row only adds
// its path.
constexpr const char* kLdNotVarint = "invalid wire type: LengthDelimited (expected Varint)";
constexpr const char* kNotUtf8 = "invalid string value: data is not UTF-8 encoded";

// Each decode error names one "Message.field: " frame per nesting level, innermost first, then the
// cause. The rows reach depths of one to five levels below the entry point and cover every
// envelope and both standalone messages.
TEST(BodyDecodeErrors, PathsNameEveryLevelInnermostFirst) {
  struct Case {
    Entry entry;
    const char* input;
    std::string expected;
  };
  // Copied into std::string so that row expressions like `path + ld` can use operator+. Two plain
  // const char* values cannot be added.
  const std::string ld = kLdNotVarint;
  const std::string utf8 = kNotUtf8;
  // The shared path for the first rows, each of which fails inside the EEG voltages of a sensor
  // data body.
  const std::string eeg = "EegData.eeg_voltages: SensorData.eeg_data: McuApp.sensor_data: ";
  const Case cases[] = {
      // A packed float run of 6 bytes: the second element reads past the run
      // when the input still holds 4 bytes, else runs out of input.
      {Entry::McuApp, "AA 01 0A 0A 08 32 06 00 00 C0 3F 00 00 08 01",
       eeg + "delimited length exceeded"},
      {Entry::McuApp, "AA 01 0A 0A 08 32 06 00 00 C0 3F 00 00 08", eeg + "buffer underflow"},
      {Entry::McuApp, "AA 01 0A 0A 08 32 06 00 00 C0 3F 00 00", eeg + "buffer underflow"},
      {Entry::McuApp, "AA 01 0A 0A 08 32 0C 00 00 C0 3F 00 00", eeg + "buffer underflow"},
      {Entry::McuApp, "AA 01 04 0A 02 08 80",
       "EegData.seq_num: SensorData.eeg_data: McuApp.sensor_data: invalid varint"},
      {Entry::McuApp, "AA 01 08 12 06 2A 04 2A 02 0A 00",
       "RawData.green: PpgReport.raw: PpgData.report: SensorData.ppg_data: McuApp.sensor_data: " +
           ld},
      {Entry::McuApp, "AA 01 04 12 02 2A 05",
       "PpgData.report: SensorData.ppg_data: "
       "McuApp.sensor_data: buffer underflow"},
      {Entry::McuApp, "AA 01 06 0A 04 32 02 0A 01",
       "EegData.eeg_voltages: SensorData.eeg_data: McuApp.sensor_data: buffer underflow"},
      {Entry::McuApp, "AA 01 05 0A 03 0D 00 00",
       "EegData.seq_num: SensorData.eeg_data: McuApp.sensor_data: invalid wire type: "
       "ThirtyTwoBit (expected Varint)"},
      {Entry::McuApp, "AA 01 0B 12 09 2A 07 1A 03 0A 01 80 08 01",
       "HrvResult.rr_intervals: PpgReport.hrv: PpgData.report: SensorData.ppg_data: "
       "McuApp.sensor_data: delimited length exceeded"},
      {Entry::McuApp, "AA 01 06 1A 04 30 00 00 00",
       "ImuData.acc_scale: SensorData.imu_data: McuApp.sensor_data: invalid wire type: Varint "
       "(expected ThirtyTwoBit)"},
      {Entry::BtApp, "9A 02 08 2A 06 1A 04 0A 02 08 80",
       "EegElectrodeStatus.signal_quality: WearDetectionEvent.eeg_status: "
       "DeviceEvent.wear_detection: BtApp.device_event: " +
           ld},
      // Sessions
      {Entry::McuApp, "52 08 1A 06 2A 04 1A 02 0A 00",
       "AudioSliceConfig.audio_id: AudioTrackConfig.audio_slices: AudioConfig.audio_tracks: "
       "SessionConfig.audio: McuApp.session_config: " +
           ld},
      {Entry::AppMcu, "5A 04 4A 02 10 80",
       "AlarmConfig.enabled: SessionConfig.wakeup_alarm: AppMcu.session_config: invalid varint"},
      {Entry::McuApp, "CA 01 02 0A 00", "AlarmConfig.alarm_id: McuApp.alarm_configs: " + ld},
      {Entry::McuApp, "5A 02 A2 01",
       "SessionStatus.drowsiness_index: McuApp.session_status: " + ld},
      {Entry::McuApp, "5A 02 08", "McuApp.session_status: buffer underflow"},
      // Audio
      {Entry::AppMcu, "C2 01 02 1A 00",
       "AudioFocusChange.duck_volume: AppMcu.audio_focus_change: " + ld},
      {Entry::AppBt, "D2 01 02 12 00", "AncSetting.level: AppBt.anc_setting: " + ld},
      {Entry::BtApp, "BA 03 04 2A 02 12 00",
       "AncSetting.level: AudioEvent.anc: BtApp.audio_event: " + ld},
      {Entry::AppMcu, "5A 06 1A 04 1A 02 08 80",
       "AncSetting.mode: AudioConfig.anc: SessionConfig.audio: AppMcu.session_config: invalid "
       "varint"},
      // Firmware update
      {Entry::AppBt, "1A 07 52 05 1D 01 02 03 04",
       "OtaWindow.packet_lengths: OtaReq.ota_window: AppBt.ota_req: invalid wire type: "
       "ThirtyTwoBit (expected Varint)"},
      {Entry::AppMcu, "C2 02 03 22 01 FF", "OtaReq.file_md5: AppMcu.ota_req: " + utf8},
      {Entry::AppMcu, "CA 02 03 1A 01 FF",
       "FirmwareUpdateCheckResult.available_version: AppMcu.firmware_update_check_result: " + utf8},
      {Entry::McuApp, "CA 02 02 12 00",
       "FirmwareUpdateEvent.check_id: McuApp.firmware_update_event: " + ld},
      {Entry::BtApp, "22 02 40 80", "OtaResp.error_reason: BtApp.ota_resp: invalid varint"},
      {Entry::AppMcu, "C2 02 04 5A 02 22 05",
       "OtaPacket.data: OtaReq.ota_packet: AppMcu.ota_req: buffer underflow"},
      // Resources
      {Entry::McuApp, "8A 04 05 0A 03 32 01 FF",
       "AudioResourceInfo.display_name: AudioResourceListPage.resources: "
       "McuApp.audio_resource_list_page: " +
           utf8},
      {Entry::AppMcu, "F2 03 04 7A 02 22 00",
       "OtaWindow.window_crc32: UiResourceReq.window: AppMcu.ui_resource: " + ld},
      {Entry::BtApp, "92 04 09 0A 02 08 01 0A 03 22 01 FF",
       "UiResourceInfo.file_md5: UiResourceListPage.resources: BtApp.ui_resource_list_page: " +
           utf8},
      {Entry::AppBt, "E2 03 05 82 01 02 22 05",
       "OtaPacket.data: AudioResourceReq.packet: AppBt.audio_resource: buffer underflow"},
      {Entry::AppBt, "82 04 03 1A 01 C0",
       "ScreenDisplayReq.text_content_1: AppBt.screen_display: " + utf8},
      {Entry::McuApp, "EA 03 04 0A 02 42 02",
       "AudioResourceInfo.supported_modes: AudioResourceList.resources: "
       "McuApp.audio_resource_list: buffer underflow"},
      // Sleep records: a failing member names the oneof
      {Entry::AppMcu, "F2 01 02 10 07",
       "SleepRecordReq.operation: AppMcu.sleep_record: invalid wire type: Varint (expected "
       "LengthDelimited)"},
      {Entry::McuApp, "F2 01 06 0A 04 0A 02 12 00",
       "RecordEntry.start_time_ms: RecordListResp.records: SleepRecordResp.result: "
       "McuApp.sleep_record: " +
           ld},
      {Entry::McuApp, "F2 01 04 1A 02 2A 05",
       "RecordReadResp.data: SleepRecordResp.result: McuApp.sleep_record: buffer underflow"},
      {Entry::Payload, "0A 02 38 01",
       "SleepRecordHeader.metric_descriptors: SleepRecordPayload.payload: invalid wire type: "
       "Varint (expected LengthDelimited)"},
      {Entry::Payload, "1A 06 0A 04 62 02 08 80",
       "WearDetectionEvent.state: SleepRecordEvent.event: SleepEventBlock.events: "
       "SleepRecordPayload.payload: invalid varint"},
      {Entry::Payload, "22 02 5A 01 12", "SleepRecordPayload.payload: delimited length exceeded"},
      {Entry::Payload, "12 04 0A 02 2A 01",
       "SleepMetricSeries.values: SleepMetricBlock.series: SleepRecordPayload.payload: buffer "
       "underflow"},
      {Entry::Payload, "00", "invalid tag value: 0"},
      {Entry::Upload, "0A 03 1A 01 FF",
       "SleepRecordUploadMetadata.serial_number: SleepRecordUpload.metadata: " + utf8},
      {Entry::Upload, "22 05 0A 03 12 01 FF",
       "SleepMetricDescriptor.unit: SleepRecordUploadMetricSeries.descriptor: "
       "SleepRecordUpload.metric_series: " +
           utf8},
      {Entry::Upload, "2A 04 5A 02 15 00",
       "SleepSensorFaultEvent.error_code: SleepRecordEvent.event: SleepRecordUpload.events: "
       "invalid wire type: ThirtyTwoBit (expected Varint)"},
      {Entry::Upload, "1A 04 82 01 01 08",
       "SleepOnset.status: SleepSessionSummary.sleep_onset: SleepRecordUpload.summary: invalid "
       "varint"},
      {Entry::McuApp, "62 06 0A 04 52 02 0A 00",
       "RecoveryScore.score: SleepSessionSummary.recovery_score: SessionResult.summary: "
       "McuApp.session_result: " +
           ld},
      // Factory tests
      {Entry::McuApp, "82 05 06 0A 04 6A 02 0A 00",
       "FactoryChannelResult.led: PpgTestResp.channel_results: FactoryTestResp.ppg_test: "
       "McuApp.factory_test: " +
           ld},
      {Entry::BtApp, "2A 04 62 02 22 00",
       "FactoryBtStatus.rx_packet_count: FactoryBtResp.status: BtApp.factory_bt_resp: " + ld},
      {Entry::McuApp, "82 05 09 32 07 62 05 10 80 80 80 80",
       "FactoryBtStatus.frequency_point: FactoryBtResp.status: FactoryTestResp.factory_bt_resp: "
       "McuApp.factory_test: invalid varint"},
      {Entry::McuApp, "82 05 07 2A 05 22 03 12 01 FF",
       "FactoryPeriphItem.name: FactoryPeriphResp.items: FactoryTestResp.periph_resp: "
       "McuApp.factory_test: " +
           utf8},
      {Entry::McuApp, "82 05 05 3A 03 32 01 FF",
       "FactoryDevInfoResp.firmware_version: FactoryTestResp.dev_info_resp: McuApp.factory_test: " +
           utf8},
      {Entry::AppMcu, "82 05 04 1A 02 18 00",
       "FactoryPowerReq.calib_a: FactoryTestReq.power_req: AppMcu.factory_test: invalid wire "
       "type: Varint (expected ThirtyTwoBit)"},
      {Entry::AppMcu, "82 05 05 1A 03 1D 00 00",
       "FactoryPowerReq.calib_a: FactoryTestReq.power_req: AppMcu.factory_test: buffer underflow"},
      {Entry::AppMcu, "82 05 04 32 02 20 80",
       "FactoryBtReq.tx_power_level: FactoryTestReq.factory_bt_req: AppMcu.factory_test: invalid "
       "varint"},
      {Entry::AppBt, "32 02 20 80",
       "FactoryBtReq.tx_power_level: AppBt.factory_bt_req: invalid varint"},
      {Entry::AppMcu, "82 05 04 3A 02 12 01 41",
       "FactoryTestReq.dev_info_req: AppMcu.factory_test: delimited length exceeded"},
  };
  // SCOPED_TRACE adds the row's hex input to any failure report. EXPECT_EQ lets the loop carry on,
  // so one run reports every row that mismatches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(c.entry, c.input), c.expected);
  }
}

// A field's kind is the schema's, not the body's shape: the same bytes mean
// different things in different envelopes, and the plain bool fields refuse
// a BoolValue-shaped body.
TEST(EnvelopeFieldTypes, DifferBetweenEnvelopes) {
  // expected stays const char* here, because no row builds its text by concatenation.
  struct Case {
    Entry entry;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {Entry::AppBt, "12 02 08 01",
       "AppBt.get_device_info: invalid wire type: LengthDelimited (expected Varint)"},
      {Entry::AppMcu, "18 01",
       "AppMcu.get_device_info: invalid wire type: Varint (expected LengthDelimited)"},
      {Entry::McuApp, "3A 02 08 01",
       "McuApp.get_sync_time_req: invalid wire type: LengthDelimited (expected Varint)"},
      {Entry::AppBt, "10 02", "ok"},
      {Entry::McuApp, "38 80 01", "ok"},
      // The OTA fields of one envelope are gaps of the other.
      {Entry::AppBt, "C2 02 02 08 06", "ok"},
      {Entry::BtApp, "C2 02 02 08 06", "ok"},
      {Entry::McuApp, "2A 05 00 00 00 00 00 48 00", "ok"},
      {Entry::AppBt, "22 00 E2 02 00", "ok"},
  };
  // The same comparison loop as the path table: "ok" means the envelope accepted the bytes under
  // the wire type its schema gives that field.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(c.entry, c.input), c.expected);
  }

  // An OtaReq body under field 3 is the OTA request in AppBt but a command
  // marker in AppMcu; an OtaResp under field 4 likewise.
  const Bytes req = hex("1A 04 08 06 30 05");
  auto bt = decode_app_bt(req);
  ASSERT_TRUE(bt);
  ASSERT_TRUE(bt->ota_req);
  EXPECT_EQ(bt->ota_req->cmd, OtaCmd::OTA_STATUS);
  EXPECT_EQ(bt->ota_req->session_id, 5u);
  // The same bytes go through the AppMcu decoder. Its field 3 is get_device_info, not ota_req, and
  // that body reads the nonzero field 1 as a true value.
  auto mcu = decode_app_mcu(req);
  ASSERT_TRUE(mcu);
  EXPECT_FALSE(mcu->ota_req);
  ASSERT_TRUE(mcu->get_device_info);
  EXPECT_TRUE(mcu->get_device_info->value);

  // Key 22 is (4 << 3) | 2, meaning field 4 length-delimited, with field 1 = 7 inside.
  const Bytes resp = hex("22 02 08 07");
  auto bt_resp = decode_bt_app(resp);
  ASSERT_TRUE(bt_resp && bt_resp->ota_resp);
  EXPECT_EQ(bt_resp->ota_resp->state, OtaState::NEED_RETRANSMIT);
  // In McuApp, field 4 is runtime_info, so the same 7 lands in boot_time, not in an OTA state.
  auto mcu_resp = decode_mcu_app(resp);
  ASSERT_TRUE(mcu_resp && mcu_resp->runtime_info);
  EXPECT_EQ(mcu_resp->runtime_info->boot_time, 7u);

  // Both chips' envelopes write OtaReq under their own number.
  OtaReq ota;
  ota.cmd = OtaCmd::OTA_STATUS;
  ota.session_id = 5;
  AppBt to_bt;
  to_bt.ota_req = ota;
  // In AppBt, OtaReq sits under field 3, whose one-byte key is 1A.
  EXPECT_EQ(encode_app_bt(to_bt), hex("1A 04 08 06 30 05"));
  AppMcu to_mcu;
  to_mcu.ota_req = ota;
  // In AppMcu, OtaReq sits under field 40: (40 << 3) | 2 = 322, written as the varint C2 02. The
  // body bytes after the length are identical to the AppBt ones.
  EXPECT_EQ(encode_app_mcu(to_mcu), hex("C2 02 04 08 06 30 05"));
}

// A present body with nothing in it is written as key and zero length and
// reads back present; for every body field of every envelope.
template <class Envelope>
void check_empty_bodies(Bytes (*enc)(const Envelope&)) {
  // The descriptor lists each field's number, kind, label and accessors. The loop works from that
  // table, so new message fields are covered without editing this function.
  const MessageDesc& desc = descriptor<Envelope>();
  int checked = 0;
  for (const auto& f : desc.fields) {
    // Only message-kind fields are checked. Scalar fields would need a different empty body.
    if (f.kind != FieldKind::Message) continue;
    SCOPED_TRACE(std::string(desc.name) + "." + std::string(f.name));
    Bytes input;
    // Protobuf key: field number shifted left by 3, with wire type 2 (length-delimited) in the low
    // bits.
    const std::uint64_t key = (static_cast<std::uint64_t>(f.number) << 3) | 2;
    // Writes the key as a base-128 varint, low seven bits first, with the 0x80 continuation bit on
    // every byte but the last. The uint8 cast drops the higher bits of each byte. Example: field
    // 40 gives key 322. The first byte is (322 | 0x80) & 0xFF = C2; then 322 >> 7 = 2 < 0x80, so
    // 02 ends it.
    for (std::uint64_t k = key;; k >>= 7) {
      if (k < 0x80) {
        input.push_back(static_cast<std::uint8_t>(k));
        break;
      }
      input.push_back(static_cast<std::uint8_t>(k | 0x80));
    }
    // A length of zero: the body is present but holds no fields.
    input.push_back(0x00);
    auto m = decode<Envelope>(input);
    ASSERT_TRUE(m) << m.error().message();
    // A repeated field must gain exactly one default element. A singular field must hold a value,
    // which the type-erased accessor reports as a non-null pointer.
    if (f.label == FieldLabel::Repeated) {
      EXPECT_EQ(f.access.size(&*m), 1u);
    } else {
      EXPECT_NE(f.access.get(&*m), nullptr);
    }
    // The decoded envelope must differ from a default one. This proves presence is recorded even
    // though the body carries no data.
    Envelope other{};
    EXPECT_NE(*m, other);
    // With no named encoder given, the generic encode template is used. Either way the output must
    // be the exact input bytes, so an empty body is written back as key and zero length, not
    // dropped.
    EXPECT_EQ(enc ? enc(*m) : encode(*m), input);
    ++checked;
  }
  // Each envelope must have at least ten message fields. An empty or wrong descriptor table would
  // otherwise pass by checking nothing.
  EXPECT_GE(checked, 10);
}

TEST(EnvelopeFieldTypes, EmptyBodiesStayPresent) {
  // The two App envelopes pass their named encoders. The other two are checked through the generic
  // encode path.
  check_empty_bodies<AppMcu>(&encode_app_mcu);
  check_empty_bodies<AppBt>(&encode_app_bt);
  check_empty_bodies<McuApp>(nullptr);
  check_empty_bodies<BtApp>(nullptr);
}

// One row of the encoding table. bytes is computed when the array is built, name labels failures,
// and expected is the hex text of the required output.
struct EncodeCase {
  const char* name;
  Bytes bytes;
  const char* expected;
};

// Builds a default message and lets the lambda set fields, so a table row can build and encode a
// message in one expression. The `auto&&` parameter makes each of these three helpers a function
// template.
AppMcu mcu_with(auto&& set) {
  AppMcu m;
  set(m);
  return m;
}
AppBt bt_with(auto&& set) {
  AppBt m;
  set(m);
  return m;
}
SleepRecordUpload upload_with(auto&& set) {
  SleepRecordUpload m;
  set(m);
  return m;
}

TEST(BodyEncoding, Vectors) {
  // Aggregate initialisation in field order, reused in two rows. The same 18-byte body appears
  // both directly under set_alarm_config and nested inside session_config.wakeup_alarm.
  AlarmConfig alarm{1, true, 7, 30, 62, 3, 2, 5, true};
  const EncodeCase cases[] = {
      // Sensor configuration
      {"eeg 256 Hz", encode_app_mcu(mcu_with([](AppMcu& m) {
         // The 256 Hz rate is encoded by its enum number 256, which takes the two-byte varint 80
         // 02.
         m.sensor_config.emplace().eeg_config =
             EegConfig{true, EegSampleRate::EEG_SAMPLE_RATE_256HZ, 1};
       })),
       "AA 01 09 0A 07 08 01 10 80 02 18 01"},
      {"ppg heart rate 5 Hz", encode_app_mcu(mcu_with([](AppMcu& m) {
         m.sensor_config.emplace().ppg_config = PpgConfig{2, PpgReportRate::PPG_REPORT_RATE_5HZ};
       })),
       "AA 01 06 12 04 08 02 10 03"},
      {"imu 50 Hz", encode_app_mcu(mcu_with([](AppMcu& m) {
         // The 50 Hz enum number is written as the single byte 32 (50).
         m.sensor_config.emplace().imu_config =
             ImuConfig{true, true, ImuSampleRate::IMU_SAMPLE_RATE_50HZ};
       })),
       "AA 01 08 1A 06 08 01 10 01 18 32"},
      {"default imu",
       encode_app_mcu(mcu_with([](AppMcu& m) { m.sensor_config.emplace().imu_config.emplace(); })),
       "AA 01 02 1A 00"},
      {"empty sensor config",
       encode_app_mcu(mcu_with([](AppMcu& m) { m.sensor_config.emplace(); })), "AA 01 00"},
      // Sessions and alarms
      {"alarm", encode_app_mcu(mcu_with([&](AppMcu& m) { m.set_alarm_config = alarm; })),
       "EA 01 12 08 01 10 01 18 07 20 1E 28 3E 30 03 38 02 40 05 48 01"},
      {"wakeup alarm", encode_app_mcu(mcu_with([&](AppMcu& m) {
         // The 18-byte (0x12) alarm body goes under key 4A inside the session body, which is
         // therefore 2 + 18 = 20 (0x14) bytes long.
         m.session_config.emplace().wakeup_alarm = alarm;
       })),
       "5A 14 4A 12 08 01 10 01 18 07 20 1E 28 3E 30 03 38 02 40 05 48 01"},
      {"default session", encode_app_mcu(mcu_with([](AppMcu& m) { m.session_config.emplace(); })),
       "5A 00"},
      {"empty audio",
       encode_app_mcu(mcu_with([](AppMcu& m) { m.session_config.emplace().audio.emplace(); })),
       "5A 02 1A 00"},
      {"nap 20 minutes", encode_app_mcu(mcu_with([](AppMcu& m) {
         auto& s = m.session_config.emplace();
         s.mode = SessionMode::SESSION_MODE_NAP_RECOVERY;
         s.duration_minutes = 20;
         s.wakeup_mode = WakeupMode::WAKEUP_MODE_DURATION;
       })),
       "5A 06 08 01 10 14 40 01"},
      {"negative mode",
       encode_app_mcu(mcu_with([](AppMcu& m) { m.session_config.emplace().mode = -1; })),
       "5A 0B 08 FF FF FF FF FF FF FF FF FF 01"},
      {"full session", encode_app_mcu(mcu_with([](AppMcu& m) {
         auto& s = m.session_config.emplace();
         auto& a = s.audio.emplace();
         a.music_volume = 5;
         a.anc = AncSetting{AncMode::ANC_MODE_ON, AncLevel::ANC_LEVEL_DEEP};
         a.voice_prompt_enabled = true;
         // Nested aggregate: an AudioTrackConfig whose slice list holds one slice.
         a.audio_tracks.push_back(
             {1, 2, {{3, AudioInterventionStage::AUDIO_INTERVENTION_WAKEUP, true, 4}}});
         a.default_music_id = 6;
         s.wake = WakeConfig{1, 2, 3, 4, true};
         // 300 = 0x12C gives the varint AC 02: the low seven bits 0x2C with the continuation bit,
         // then 300 >> 7 = 2.
         s.pause_timeout_seconds = 300;
         s.display = DisplayConfig{true, 2, 3, 4};
         s.playback_mode = PlaybackMode::PLAYBACK_MODE_BLUETOOTH;
         s.wear_detection_timeout_seconds = 60;
       })),
       "5A 3B 1A 1C 08 05 1A 04 08 01 10 03 20 01 2A 0E 08 01 10 02 1A 08 08 03 10 05 18 01 20 04 "
       "30 06 22 0A 08 01 10 02 18 03 20 04 28 01 28 AC 02 32 08 08 01 10 02 18 03 20 04 38 02 58 "
       "3C"},
      // Audio control
      {"volume", encode_app_mcu(mcu_with([](AppMcu& m) {
         m.volume_adjust = VolumeAdjust{VolumeTarget::VOLUME_TARGET_MUSIC, 30};
       })),
       "CA 01 04 08 01 10 1E"},
      {"volume zero", encode_app_bt(bt_with([](AppBt& m) { m.volume_adjust.emplace(); })),
       "CA 01 00"},
      {"media none", encode_app_bt(bt_with([](AppBt& m) { m.bluetooth_media_control.emplace(); })),
       "DA 01 00"},
      {"anc -1", encode_app_bt(bt_with([](AppBt& m) {
         // Mode -1 takes ten varint bytes and level 2 takes two, plus two key bytes, for a 13-byte
         // (0x0D) body.
         m.anc_setting = AncSetting{-1, 2};
       })),
       "D2 01 0D 08 FF FF FF FF FF FF FF FF FF 01 10 02"},
      {"focus", encode_app_mcu(mcu_with([](AppMcu& m) {
         m.audio_focus_change =
             AudioFocusChange{AudioFocusState::DUCK, AudioFocusReason::PHONE_CALL, 20};
       })),
       "C2 01 06 08 04 10 01 18 14"},
      // Firmware update
      {"ota status to bt", encode_app_bt(bt_with([](AppBt& m) {
         auto& o = m.ota_req.emplace();
         o.cmd = OtaCmd::OTA_STATUS;
         o.session_id = 5;
       })),
       "1A 04 08 06 30 05"},
      {"ota empty data",
       encode_app_mcu(mcu_with([](AppMcu& m) { m.ota_req.emplace().ota_data.emplace(); })),
       "C2 02 02 4A 00"},
      {"ota window", encode_app_bt(bt_with([](AppBt& m) {
         auto& w = m.ota_req.emplace().ota_window.emplace();
         // The lengths are written as one packed run: 200 is C8 01 and 40 is 28, five bytes in all
         // (1A 05). The CRC 0xFFFFFFFF needs the five-byte varint FF FF FF FF 0F.
         w.packet_lengths = {200, 200, 40};
         w.window_crc32 = 0xFFFFFFFF;
       })),
       "1A 0F 52 0D 1A 05 C8 01 C8 01 28 20 FF FF FF FF 0F"},
      {"ota parts", encode_app_bt(bt_with([](AppBt& m) {
         auto& o = m.ota_req.emplace();
         o.file_md5 = "ab";
         // OtaData built by aggregate in field order; the single byte FF is written as a bytes
         // field.
         o.ota_data = OtaData{1, {0xFF}, true};
         o.ota_window.emplace().final_window = true;
         o.ota_packet = OtaPacket{1, 2, 3, {0x00}};
       })),
       "1A 1C 22 02 61 62 4A 07 08 01 12 01 FF 18 01 52 02 28 01 5A 09 08 01 10 02 18 03 22 01 00"},
      {"check result", encode_app_mcu(mcu_with([](AppMcu& m) {
         m.firmware_update_check_result =
             FirmwareUpdateCheckResult{9, FirmwareCheckResult::UP_TO_DATE, "1.2"};
       })),
       "CA 02 09 08 09 10 02 1A 03 31 2E 32"},
      // Resources
      {"audio page", encode_app_bt(bt_with([](AppBt& m) {
         m.get_audio_list_page = ResourceListPageRequest{0, 4, 0};
       })),
       "8A 04 02 10 04"},
      {"ui page", encode_app_mcu(mcu_with([](AppMcu& m) {
         m.get_ui_resource_list_page = ResourceListPageRequest{0, 4, 0};
       })),
       "92 04 02 10 04"},
      {"empty packet",
       encode_app_bt(bt_with([](AppBt& m) { m.audio_resource.emplace().packet.emplace(); })),
       "E2 03 03 82 01 00"},
      {"audio upload", encode_app_bt(bt_with([](AppBt& m) {
         auto& r = m.audio_resource.emplace();
         r.cmd = ResourceCmd::UPLOAD_START;
         r.display_name = "x";
         r.wakeup_seconds = 9;
         r.file_sha256 = "y";
       })),
       "E2 03 0B 08 01 52 01 78 70 09 8A 01 01 79"},
      {"ui upload", encode_app_mcu(mcu_with([](AppMcu& m) {
         auto& r = m.ui_resource.emplace();
         r.type = UiResourceType::UI_RESOURCE_FONT;
         r.data.emplace();
         r.window.emplace();
         r.file_sha256 = "z";
       })),
       "F2 03 0A 10 02 4A 00 7A 00 8A 01 01 7A"},
      {"screen", encode_app_bt(bt_with([](AppBt& m) {
         // The empty fourth string is left out: after 1A 01 61 the output goes straight to 28 07,
         // the next field.
         m.screen_display =
             ScreenDisplayReq{ScreenTemplate::TEMPLATE_IMAGE_WITH_TEXT, 5, "a", "", 7};
       })),
       "82 04 09 08 03 10 05 1A 01 61 28 07"},
      {"markers", encode_app_bt(bt_with([](AppBt& m) {
         // An empty marker body is still written (EA 03 00). A marker whose value is true writes
         // field 1 = 1 inside its body.
         m.get_audio_list.emplace();
         m.get_ui_resource_list.emplace().value = true;
       })),
       "EA 03 00 FA 03 02 08 01"},
      {"app connection 0",
       encode_app_bt(bt_with([](AppBt& m) { m.app_connection_control.emplace(); })), "92 02 00"},
      // Sleep-record requests
      {"read chunk", encode_app_mcu(mcu_with([](AppMcu& m) {
         // Each 480 is the two-byte varint E0 03. The leading 0 of the aggregate is omitted as a
         // default.
         m.sleep_record.emplace().operation = RecordReadReq{7, 480, 480};
       })),
       "F2 01 0A 1A 08 10 07 18 E0 03 20 E0 03"},
      {"remove", encode_app_mcu(mcu_with([](AppMcu& m) {
         m.sleep_record.emplace().operation = RecordRemoveReq{1, 2, 3};
       })),
       "F2 01 08 2A 06 08 01 10 02 18 03"},
      {"sync complete", encode_app_mcu(mcu_with([](AppMcu& m) {
         // Selecting a oneof member with nothing in it is enough to write its key with zero
         // length.
         m.sleep_record.emplace().operation = RecordSyncCompleteReq{};
       })),
       "F2 01 02 32 00"},
      {"open", encode_app_mcu(mcu_with([](AppMcu& m) {
         // The open request's 300 is again AC 02, inside a three-byte body under oneof field 2.
         m.sleep_record.emplace().operation = RecordOpenReq{300};
       })),
       "F2 01 05 12 03 08 AC 02"},
      // Factory tests
      {"bt probe", encode_app_bt(bt_with([](AppBt& m) { m.factory_bt_req.emplace(); })), "32 00"},
      {"bt power -1",
       encode_app_bt(bt_with([](AppBt& m) { m.factory_bt_req.emplace().tx_power_level = -1; })),
       "32 0B 20 FF FF FF FF FF FF FF FF FF 01"},
      {"sensor op 0",
       encode_app_mcu(mcu_with([](AppMcu& m) { m.factory_test.emplace().sensor_req.emplace(); })),
       "82 05 02 52 00"},
      {"calib -0.0", encode_app_mcu(mcu_with([](AppMcu& m) {
         // The expected bytes show -0.0 is written like 0.0, as nothing at all, leaving an empty
         // power_req body.
         m.factory_test.emplace().power_req.emplace().calib_a = -0.0f;
       })),
       "82 05 02 1A 00"},
      {"calib NaN", encode_app_mcu(mcu_with([](AppMcu& m) {
         // A NaN is written. Key 25 is field 4 with wire type 5 (32-bit), followed by four
         // little-endian bytes.
         m.factory_test.emplace().power_req.emplace().calib_b = std::nanf("");
       })),
       "82 05 07 1A 05 25 00 00 C0 7F"},
      {"factory bodies", encode_app_mcu(mcu_with([](AppMcu& m) {
         auto& t = m.factory_test.emplace();
         t.ppg_test = PpgTestReq{FactoryTestOp::FACTORY_TEST_OP_START,
                                 FactoryTestScene::FACTORY_TEST_SCENE_PPG_SNR, 300};
         t.ship_mode.emplace().delay_ms = 1;
         t.dev_info_req.emplace().mac_address = {0xFF, 0x00};
         // 0xFFFFFF needs four varint bytes: three FF groups of seven bits, then 07 for the top
         // three bits.
         t.screen_req =
             FactoryScreenReq{FactoryScreenOp::TOUCH_START, FactoryScreenColor::CUSTOM, 0xFFFFFF};
         t.audio_req.emplace().volume = 3;
       })),
       "82 05 22 0A 07 08 01 10 05 18 AC 02 22 02 08 01 3A 04 22 02 FF 00 42 09 08 01 10 05 18 FF "
       "FF FF 07 4A 02 18 03"},
      // Upload
      {"empty upload", encode_sleep_record_upload({}), ""},
      {"data complete", encode_sleep_record_upload(upload_with([](SleepRecordUpload& u) {
         u.data_complete = true;
       })),
       "30 01"},
      {"empty metadata",
       encode_sleep_record_upload(upload_with([](SleepRecordUpload& u) { u.metadata.emplace(); })),
       "0A 00"},
      {"empty series", encode_sleep_record_upload(upload_with([](SleepRecordUpload& u) {
         u.metric_series.emplace_back();
       })),
       "22 00"},
      {"end reason -1", encode_sleep_record_upload(upload_with([](SleepRecordUpload& u) {
         u.summary.emplace().end_reason = -1;
       })),
       "1A 0B 38 FF FF FF FF FF FF FF FF FF 01"},
      {"scales", encode_sleep_record_upload(upload_with([](SleepRecordUpload& u) {
         auto& d = u.metric_series.emplace_back().descriptor.emplace();
         // Both scale fields are ZigZag encoded: -3 becomes 5 (05) and 1000 becomes 2000, the
         // varint D0 0F.
         d.scale_numerator = -3;
         d.scale_denominator = 1000;
       })),
       "22 07 0A 05 18 05 20 D0 0F"},
      {"events", encode_sleep_record_upload(upload_with([](SleepRecordUpload& u) {
         // Choosing a member with emplace and leaving it empty writes only its key and a zero
         // length (52 00).
         u.events.emplace_back().event.emplace<SessionStateTransitionEvent>();
         auto& e = u.events.emplace_back();
         e.elapsed_ms = 5;
         // Elapsed time 5 is written as 08 05. The error code -1 is ZigZag encoded to the single
         // byte 01.
         e.event = SleepSensorFaultEvent{0, -1};
         u.events.emplace_back().event.emplace<WearDetectionEvent>().eeg_status.emplace();
       })),
       "2A 02 52 00 2A 06 08 05 5A 02 10 01 2A 04 62 02 1A 00"},
      {"summary children", encode_sleep_record_upload(upload_with([](SleepRecordUpload& u) {
         auto& s = u.summary.emplace();
         // The five values land in fields 1, 2, 5, 6 and 7 (keys 08, 10, 28, 30, 38), skipping 3
         // and 4.
         s.recovery_score = RecoveryScore{1, 2, 5, 6, 7};
         s.stage_summary.emplace();
         s.fault_message = "f";
         s.sleep_onset.emplace().algorithm_version = 3;
       })),
       "1A 16 52 0A 08 01 10 02 28 05 30 06 38 07 5A 00 7A 01 66 82 01 02 18 03"},
  };
  // The encoding ran when the array was built. Here only the bytes are compared with the parsed
  // expected hex.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, hex(c.expected));
  }
}

TEST(BodyDecoding, SensorStreams) {
  // Timestamp 1000 is E8 07 and rate 256 is 80 02. The packed run of four bytes holds a single
  // float, 1.5.
  auto m = decode_mcu_app(hex("AA 01 10 0A 0E 08 01 10 E8 07 18 80 02 32 04 00 00 C0 3F"));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->sensor_data && m->sensor_data->eeg_data);
  const EegData& eeg = *m->sensor_data->eeg_data;
  EXPECT_EQ(eeg.seq_num, 1u);
  EXPECT_EQ(eeg.timestamp_ms, 1000u);
  EXPECT_EQ(eeg.sample_rate_hz, 256);
  EXPECT_EQ(eeg.eeg_voltages, std::vector<float>{1.5f});
  EXPECT_FALSE(m->sensor_data->ppg_data);
  EXPECT_FALSE(m->sensor_data->imu_data);

  // EEG and IMU in one packet; an empty EEG body is present.
  auto both = decoded<SensorData>("0A 00 1A 04 18 07 22 00");
  ASSERT_TRUE(both.eeg_data && both.imu_data);
  EXPECT_EQ(*both.eeg_data, EegData{});
  EXPECT_EQ(both.imu_data->sample_rate, 7);
  EXPECT_FALSE(both.ppg_data);

  // Packed runs and single floats append in wire order.
  auto volts =
      decoded<EegData>("32 0C 00 00 80 3F 00 00 00 40 00 00 40 40 35 00 00 80 40 18 F4 03");
  EXPECT_EQ(volts.eeg_voltages, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(volts.sample_rate_hz, 500);

  // rr_intervals packed or not; a varint above 32 bits keeps its low bits.
  EXPECT_EQ(decoded<HrvResult>("0A 03 E8 07 64").rr_intervals,
            decoded<HrvResult>("08 E8 07 08 64").rr_intervals);
  // The varint 81 80 80 80 10 is 1 + 16 * 2^28 = 2^32 + 1. Cut to 32 bits it leaves 1.
  EXPECT_EQ(decoded<HrvResult>("08 81 80 80 80 10").rr_intervals, std::vector<std::uint32_t>{1});

  // Two raw samples, a channel of -1 from a ten-byte varint.
  auto report = decoded<PpgReport>("2A 02 08 01 2A 0B 10 FF FF FF FF FF FF FF FF FF 01 08 03");
  ASSERT_EQ(report.raw.size(), 2u);
  EXPECT_EQ(report.raw[0], (RawData{1, 0, 0}));
  EXPECT_EQ(report.raw[1], (RawData{0, -1, 0}));
  EXPECT_EQ(report.contact, 3);

  // Field 4 of a DeviceEvent is a gap; the timestamp keeps 64 bits.
  auto event = decoded<DeviceEvent>("08 80 80 80 80 80 01 10 06 20 09 22 01 00 30 07");
  EXPECT_EQ(event.timestamp, 1ull << 35);
  EXPECT_EQ(event.type, 6);
  EXPECT_EQ(event.record_id, 7u);
}

TEST(BodyDecoding, SessionsMergeAndSkipGaps) {
  // Field 10 (50 01) is a gap in SessionConfig. It is skipped on decode, and the re-encoding below
  // shows it is not kept.
  auto config = decoded<SessionConfig>("08 09 50 01 58 3C");
  EXPECT_EQ(config.mode, 9);
  EXPECT_EQ(config.wear_detection_timeout_seconds, 60u);
  EXPECT_EQ(encode(config), hex("08 09 58 3C"));

  // Keys A0 01, D0 01 and 80 02 are two-byte keys for fields 20, 26 and 32 as varints.
  auto status = decoded<SessionStatus>("08 05 68 01 A0 01 07 D0 01 02 80 02 09");
  EXPECT_EQ(status.state, SessionState::SESSION_STATE_MONITORING);
  EXPECT_EQ(status.drowsiness_index, 7u);
  EXPECT_EQ(status.hrv_confidence, 2u);
  EXPECT_EQ(status.current_music_id, 9u);

  // Two audio bodies become one: both volumes and both tracks.
  auto merged = decoded<SessionConfig>("1A 06 08 05 2A 02 08 01 1A 06 10 03 2A 02 08 02");
  ASSERT_TRUE(merged.audio);
  EXPECT_EQ(merged.audio->music_volume, 5u);
  EXPECT_EQ(merged.audio->prompt_volume, 3u);
  ASSERT_EQ(merged.audio->audio_tracks.size(), 2u);
  EXPECT_EQ(merged.audio->audio_tracks[1].track_id, 2u);

  // A repeated message field appends one element per occurrence. The empty third body adds a
  // default AlarmConfig.
  auto alarms = decode_mcu_app(hex("CA 01 02 08 01 CA 01 02 08 02 CA 01 00"));
  ASSERT_TRUE(alarms);
  ASSERT_EQ(alarms->alarm_configs.size(), 3u);
  EXPECT_EQ(alarms->alarm_configs[0].alarm_id, 1u);
  EXPECT_EQ(alarms->alarm_configs[1].alarm_id, 2u);
  EXPECT_EQ(alarms->alarm_configs[2], AlarmConfig{});
}

TEST(BodyDecoding, AudioEventsAndAnc) {
  // Without field 5 the anc setting stays absent.
  EXPECT_FALSE(decoded<AudioEvent>("10 09").anc);
  // The varint 80 80 80 80 20 is 32 * 2^28 = 2^33. The empty anc body 2A 00 makes anc present with
  // both values 0.
  auto event = decoded<AudioEvent>("08 80 80 80 80 20 10 09 2A 00 30 07");
  EXPECT_EQ(event.timestamp, 1ull << 33);
  EXPECT_EQ(event.type, 9);
  EXPECT_EQ(event.playback_state, 7);
  ASSERT_TRUE(event.anc);
  EXPECT_EQ(*event.anc, (AncSetting{AncMode::ANC_MODE_OFF, AncLevel::ANC_LEVEL_UNSPECIFIED}));
  // A second anc merges into the first.
  auto twice = decoded<AudioEvent>("2A 02 08 01 2A 02 10 03");
  EXPECT_EQ(*twice.anc, (AncSetting{1, 3}));
}

TEST(BodyDecoding, TransfersKeepUnnamedNumbersAndDropGaps) {
  // Fields 7 and 8 of OtaReq are gaps and are skipped. The target of 2 is kept.
  EXPECT_EQ(decoded<OtaReq>("10 02 38 01 42 00").target, 2);
  // 12 and 20 are enum numbers with no name, and decoding keeps them as numbers.
  auto resp = decoded<OtaResp>("08 0C 40 14");
  EXPECT_EQ(resp.state, 12);
  EXPECT_EQ(resp.error_reason, 20);
  EXPECT_EQ(decoded<OtaWindow>("18 C8 01 18 C8 01 18 28").packet_lengths,
            (std::vector<std::uint32_t>{200, 200, 40}));
  EXPECT_EQ(decoded<OtaWindow>("20 FF FF FF FF 0F").window_crc32, 0xFFFFFFFFu);

  // Among these fields, the re-encoding below keeps only cmd and file_sha256. The other fields
  // here are gaps dropped on decode.
  auto ui = decoded<UiResourceReq>("08 01 52 01 78 58 01 60 02 68 03 70 04 8A 01 01 79");
  EXPECT_EQ(ui.cmd, ResourceCmd::UPLOAD_START);
  EXPECT_EQ(ui.file_sha256, "y");
  EXPECT_EQ(encode(ui), hex("08 01 8A 01 01 79"));

  // The supported modes decode the same whether written as three varints or as one packed run.
  EXPECT_EQ(decoded<AudioResourceInfo>("40 01 40 02 40 03").supported_modes,
            decoded<AudioResourceInfo>("42 03 01 02 03").supported_modes);
  // An empty body decodes to the default message.
  EXPECT_EQ(decoded<AudioResourceResp>(""), AudioResourceResp{});

  // Two resource entries append in order, and has_more comes from field 6 (30 01).
  auto page = decode_bt_app(hex("92 04 0A 0A 02 08 01 0A 02 08 02 30 01"));
  ASSERT_TRUE(page && page->ui_resource_list_page);
  ASSERT_EQ(page->ui_resource_list_page->resources.size(), 2u);
  EXPECT_EQ(page->ui_resource_list_page->resources[1].resource_id, 2u);
  EXPECT_TRUE(page->ui_resource_list_page->has_more);
}

TEST(SleepRecordOneofs, MemberMergesOrReplaces) {
  struct Case {
    const char* body;  // SleepRecordReq body inside AppMcu.sleep_record
    SleepRecordReq expected;
  };
  // Rows, in order: a later member replaces the open request; a repeat of the same member merges
  // into it; a second list body replaces the count; field 4 is a gap and leaves no member; an
  // empty body holds nothing; two read bodies merge while field 4 is dropped; a later member
  // replaces the remove request.
  const Case cases[] = {
      {"0A 02 18 01 12 02 08 07", {RecordOpenReq{7}}},
      {"0A 02 18 01 0A 00", {RecordListReq{1}}},
      {"0A 02 18 01 0A 02 18 02", {RecordListReq{2}}},
      {"22 02 08 01", {}},
      {"", {}},
      {"1A 02 10 01 1A 02 18 02 20 05", {RecordReadReq{1, 2, 0}}},
      {"2A 02 08 01 32 00", {RecordSyncCompleteReq{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Bytes input = hex("F2 01");
    const Bytes body = hex(c.body);
    // The body length is pushed as one byte, so every body in the table must stay under 128 bytes
    // to be a valid one-byte varint.
    input.push_back(static_cast<std::uint8_t>(body.size()));
    input.insert(input.end(), body.begin(), body.end());
    auto m = decode_app_mcu(input);
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_TRUE(m->sleep_record);
    EXPECT_EQ(*m->sleep_record, c.expected);
  }
  // The envelope field merges across occurrences, so the oneof rule does too.
  auto across = decode_app_mcu(hex("F2 01 04 0A 02 18 01 F2 01 02 0A 00"));
  ASSERT_TRUE(across);
  EXPECT_EQ(across->sleep_record->operation,
            (decltype(SleepRecordReq::operation){RecordListReq{1}}));

  // Another member replaces the held one only when it decodes.
  SleepRecordReq held{RecordListReq{1}};
  // The first byte 04 is the body's length prefix. The body opens member field 2 with a varint cut
  // short after 80.
  const Bytes bad = hex("04 12 02 08 80");  // body: open with a cut varint
  wire::Decoder d(bad);
  // Calling the member merge directly, with the decoder placed at the length prefix. It must fail
  // and leave the held list request untouched.
  EXPECT_FALSE(merge_sleep_record_req(WireType::LengthDelimited, held, d, 10));
  EXPECT_EQ(held.operation, (decltype(SleepRecordReq::operation){RecordListReq{1}}));
  // The path names the member message and the oneof, with no envelope frame, because the merge was
  // called directly on the body.
  EXPECT_EQ(d.error().message(),
            "failed to decode Protobuf message: RecordOpenReq.record_id: SleepRecordReq.operation: "
            "invalid varint");
  // With nothing held, a member that fails leaves nothing held.
  SleepRecordReq none;
  wire::Decoder d2(bad);
  EXPECT_FALSE(merge_sleep_record_req(WireType::LengthDelimited, none, d2, 10));
  // Index 0 is the empty state, as for the empty payload decoded below.
  EXPECT_EQ(none.operation.index(), 0u);

  // The list result is followed by a remove result in the same body, so the later member holds the
  // oneof.
  auto resp = decode_mcu_app(hex("F2 01 08 0A 02 0A 00 2A 02 18 01"));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->sleep_record->result,
            (decltype(SleepRecordResp::result){RecordRemoveResp{true}}));

  auto entry = decoded<RecordEntry>("38 03 52 02 41 42 58 01");
  EXPECT_EQ(entry.state, 3);
  EXPECT_TRUE(entry.data_complete);
  auto chunk = decoded<RecordReadResp>("18 05 2A 03 FF FE 00 30 09");
  EXPECT_EQ(chunk.data, hex("FF FE 00"));
  EXPECT_EQ(chunk.data_crc32, 9u);

  // sint32: ZigZag both ways.
  EXPECT_EQ(decoded<SleepSensorFaultEvent>("10 01").error_code, -1);
  EXPECT_EQ(decoded<SleepSensorFaultEvent>("10 FE FF FF FF 0F").error_code, 2147483647);
  EXPECT_EQ(decoded<SleepSensorFaultEvent>("10 FF FF FF FF 0F").error_code, -2147483647 - 1);
  EXPECT_EQ(encode(SleepSensorFaultEvent{0, -1}), hex("10 01"));

  // A member with no fields set still encodes as its key and zero length, and decodes back equal.
  SleepRecordEvent event;
  event.event = SessionStateTransitionEvent{};
  EXPECT_EQ(encode(event), hex("52 00"));
  EXPECT_EQ(decoded<SleepRecordEvent>("52 00"), event);
}

TEST(SleepRecordPayloads, MembersAndSkips) {
  // Empty input yields a payload with no member chosen.
  auto empty = decode_sleep_record_payload({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->payload.index(), 0u);

  auto header = decode_sleep_record_payload(hex("0A 00"));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->payload, (decltype(SleepRecordPayload::payload){SleepRecordHeader{}}));

  // A header arrives first and a summary (field 4) second. The later member replaces the header,
  // and only total_seconds 5 remains.
  auto summary = decode_sleep_record_payload(hex("0A 02 08 01 22 02 10 05"));
  ASSERT_TRUE(summary);
  SleepRecordSummary expected_summary;
  expected_summary.total_seconds = 5;
  EXPECT_EQ(summary->payload, (decltype(SleepRecordPayload::payload){expected_summary}));

  // The unknown varint field 7 is skipped. The header after it still selects alternative index 1
  // with record_id 9.
  auto skipped = decode_sleep_record_payload(hex("38 05 0A 02 10 09"));
  ASSERT_TRUE(skipped);
  ASSERT_EQ(skipped->payload.index(), 1u);
  EXPECT_EQ(std::get<1>(skipped->payload).record_id, 9u);

  // A block of series and of events, a header with its descriptors.
  auto block = decode_sleep_record_payload(hex("12 0C 0A 04 08 01 20 02 0A 04 2A 02 01 02"));
  ASSERT_TRUE(block);
  const auto& series = std::get<SleepMetricBlock>(block->payload).series;
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].sample_count, 2u);
  EXPECT_EQ(series[1].values, hex("01 02"));

  // Descriptors sit under header field 7 (3A). Their scales use ZigZag, so 05 is -3 and D0 0F is
  // 1000.
  auto desc = decode_sleep_record_payload(hex("0A 0B 3A 09 08 01 18 05 20 D0 0F 28 01"));
  ASSERT_TRUE(desc);
  const auto& d = std::get<SleepRecordHeader>(desc->payload).metric_descriptors.at(0);
  EXPECT_EQ(d.scale_numerator, -3);
  EXPECT_EQ(d.scale_denominator, 1000);

  // Gaps: field 9 of SleepSessionSummary, fields 3 and 4 of RecoveryScore.
  auto s = decoded<SleepSessionSummary>("48 01 52 08 08 01 18 02 20 03 28 04");
  EXPECT_FALSE(s.low_battery_occurred);
  ASSERT_TRUE(s.recovery_score);
  EXPECT_EQ(*s.recovery_score, (RecoveryScore{1, 0, 4, 0, 0}));
  EXPECT_EQ(encode(*s.recovery_score), hex("08 01 28 04"));
}

TEST(FactoryMessages, BodiesMergeAndAppend) {
  // mode_resp (field 2) and power_resp (field 3) are separate fields, not oneof members, so both
  // stay present.
  auto both = decode_mcu_app(hex("82 05 08 12 02 08 01 1A 02 30 05"));
  ASSERT_TRUE(both && both->factory_test);
  EXPECT_TRUE(both->factory_test->mode_resp->in_factory_mode);
  EXPECT_EQ(both->factory_test->power_resp->battery_level, 5u);
  EXPECT_FALSE(both->factory_test->ppg_test);

  auto none = decode_mcu_app(hex("82 05 00"));
  ASSERT_TRUE(none && none->factory_test);
  EXPECT_EQ(*none->factory_test, FactoryTestResp{});

  // ppg_test twice: later scalars win, others stay, channel results append.
  auto twice = decoded<FactoryTestResp>(
      "0A 08 18 01 30 05 6A 02 08 01 "
      "0A 06 18 02 6A 02 08 03");
  ASSERT_TRUE(twice.ppg_test);
  EXPECT_EQ(twice.ppg_test->status, FactoryTestStatus::FACTORY_TEST_STATUS_DONE);
  EXPECT_EQ(twice.ppg_test->samples_collected, 5u);
  ASSERT_EQ(twice.ppg_test->channel_results.size(), 2u);
  EXPECT_EQ(twice.ppg_test->channel_results[1].led, FactoryPpgLed::FACTORY_PPG_LED_IR);

  // sint32 errors: 0x01 is -1, 0x02 is +1.
  auto errors = decoded<FactoryTestResp>("22 02 10 01 2A 02 28 02 12 02 20 03");
  EXPECT_EQ(errors.ship_mode->error, -1);
  EXPECT_EQ(errors.periph_resp->error, 1);
  EXPECT_EQ(errors.mode_resp->error, -2);

  // The two status bodies merge into one status with field 1 true and field 4 set to 7.
  auto bt = decoded<FactoryBtResp>("08 09 62 02 08 01 62 02 20 07");
  EXPECT_EQ(bt.op, 9);
  EXPECT_EQ(*bt.status, (FactoryBtStatus{true, 0, 0, 7}));

  // The MAC address is kept as raw bytes. The error 03 is ZigZag for -2.
  auto mac = decoded<FactoryDevInfoResp>("22 03 FF 00 80 50 03");
  EXPECT_EQ(mac.mac_address, hex("FF 00 80"));
  EXPECT_EQ(mac.error, -2);

  // Unnamed numbers are kept; only the JSON form refuses them.
  EXPECT_EQ(decoded<PpgTestReq>("08 09 10 FF FF FF FF 0F").op, 9);
  EXPECT_EQ(decoded<PpgTestReq>("08 09 10 FF FF FF FF 0F").scene, -1);

  // Keys 65 and 6D are fields 12 and 13 with the 32-bit wire type. They carry a NaN and -1.0.
  auto calib = decoded<FactoryPowerResp>("65 00 00 C0 7F 6D 00 00 80 BF");
  EXPECT_TRUE(std::isnan(calib.calib_a));
  EXPECT_EQ(calib.calib_b, -1.0f);
}

// decode_mcu_app runs the FactoryTestResp loop through the generic nested
// merge; the named per-field merge gives the same message and errors.
TEST(FactoryMessages, PerFieldMergeMatchesTheNestedDecode) {
  // The first three bodies decode; the last cuts off field 1's value and fails.
  const char* bodies[] = {
      "0A 08 18 01 30 05 6A 02 08 01 0A 06 18 02 6A 02 08 03 58 01",
      "32 06 08 01 62 02 20 07 F8 01 01 52 02 08 01",
      "2A 05 22 03 12 01 FF",
      "0A 02 08",
  };
  for (const char* body_hex : bodies) {
    SCOPED_TRACE(body_hex);
    const Bytes body = hex(body_hex);
    // The same one-byte length prefix as above, so each body must stay under 128 bytes.
    Bytes envelope = hex("82 05");
    envelope.push_back(static_cast<std::uint8_t>(body.size()));
    envelope.insert(envelope.end(), body.begin(), body.end());
    auto nested = decode_mcu_app(envelope);

    FactoryTestResp by_field;
    wire::Decoder d(body);
    bool ok = true;
    // Reads one key, then lets the per-field merge consume that field's value. The loop stops at
    // the first failure or at the end of the body.
    while (ok && !d.at_end()) {
      std::uint32_t field;
      WireType type;
      ok = d.read_key(field, type) &&
           merge_factory_test_resp(by_field, field, type, d, wire::kRecursionBudget - 1);
    }
    // Both paths must agree on whether the body is valid before their results are compared.
    ASSERT_EQ(ok, nested.has_value());
    if (ok) {
      EXPECT_EQ(by_field, *nested->factory_test);
    } else {
      // The nested decode's error also carries the envelope frame. That frame is appended
      // outermost here, last in the innermost-first stack, before the two errors are compared
      // whole.
      d.error().stack.emplace_back("McuApp", "factory_test");
      EXPECT_EQ(d.error(), nested.error());
    }
  }
}

// Every message reached from the top-level types, filled at random: the
// computed length is what encoding writes, and decoding gives it back.
template <class M>
void round_trip(std::uint32_t seed, int count) {
  // A seeded filler produces the same sequence of messages on every run, so a failure reproduces.
  golden::MessageFiller fill(seed);
  for (int i = 0; i < count; ++i) {
    const M m = fill.make<M>();
    const Bytes bytes = encode(m);
    // The precomputed length must match the bytes actually written, or length prefixes of
    // enclosing fields would be wrong.
    ASSERT_EQ(bytes.size(), encoded_len(m));
    auto back = decode<M>(bytes);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(*back, m);
    // Appending a second copy merges: singular fields stay, lists double.
    Bytes twice = bytes;
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(decode<M>(twice));
  }
}

// Each top-level type gets its own seed, giving 300 filled messages per type.
TEST(RoundTrip, EveryMessageAtRandom) {
  round_trip<AppMcu>(1, 300);
  round_trip<McuApp>(2, 300);
  round_trip<AppBt>(3, 300);
  round_trip<BtApp>(4, 300);
  round_trip<SleepRecordPayload>(5, 300);
  round_trip<SleepRecordUpload>(6, 300);
}

TEST(RoundTrip, NamedEncodersMatchTheirLengths) {
  golden::MessageFiller fill(7, 70);
  for (int i = 0; i < 200; ++i) {
    const OtaReq ota = fill.make<OtaReq>();
    Bytes out;
    encode_ota_req(40, ota, out);
    // Field 40's key 322 needs two varint bytes, followed by the varint length of the body and the
    // body itself.
    EXPECT_EQ(out.size(),
              2 + wire::varint_len(ota_req_encoded_len(ota)) + ota_req_encoded_len(ota));
    EXPECT_EQ(out.size(), ota_req_field_encoded_len(40, ota));
    out.clear();
    // Field 3's key fits in one byte, so the field's length must drop by one compared with field
    // 40.
    encode_ota_req(3, ota, out);
    EXPECT_EQ(out.size(), ota_req_field_encoded_len(3, ota));
    const AudioResourceReq audio = fill.make<AudioResourceReq>();
    out.clear();
    encode_audio_resource_req(60, audio, out);
    // delimited_len covers the length prefix plus the body. Fields 60 and 62 both have two-byte
    // keys (482 and 498).
    EXPECT_EQ(out.size(), 2 + wire::delimited_len(audio_resource_req_encoded_len(audio)));
    const UiResourceReq ui = fill.make<UiResourceReq>();
    out.clear();
    encode_ui_resource_req(62, ui, out);
    EXPECT_EQ(out.size(), 2 + wire::delimited_len(ui_resource_req_encoded_len(ui)));
    // Field 62 of AppBt reads back as ui_resource, equal to the message that was written.
    auto back = decode_app_bt(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->ui_resource, ui);
  }
}

TEST(Schema, TablesCoverEveryMessage) {
  // These totals pin the size of the schema tables. Adding or removing a message, enum, field or
  // oneof changes them.
  EXPECT_EQ(all_messages().size(), 119u);
  EXPECT_EQ(all_enums().size(), 66u);
  std::size_t fields = 0, oneofs = 0;
  for (const MessageDesc* m : all_messages()) {
    fields += m->fields.size();
    oneofs += m->oneofs.size();
    // Field numbers must rise strictly within each message. A table with a duplicate or misordered
    // entry fails here, naming the message.
    for (std::size_t i = 1; i < m->fields.size(); ++i)
      EXPECT_LT(m->fields[i - 1].number, m->fields[i].number) << m->name;
  }
  EXPECT_EQ(fields, 682u);
  EXPECT_EQ(oneofs, 4u);
  // Value names repeat across enums; each enum keeps its own.
  EXPECT_EQ(FactoryPeriphOp::GET_STATUS, 2);
  EXPECT_EQ(FactoryAudioOp::GET_STATUS, 4);
  EXPECT_EQ(FactoryBtOp::GET_STATUS, 1);
  EXPECT_EQ(FactoryBtOp::descriptor().name_of(0), "PROBE");
  // An enum whose 0 has no name returns nullopt for it, not an empty string.
  EXPECT_EQ(DeviceEventType::descriptor().name_of(0), std::nullopt);
  // Field descriptors also carry the name used in JSON.
  EXPECT_EQ(descriptor<SessionStateTransitionEvent>().fields[0].json_name, "from");
}

// The lookup by number (a table for numbers close together, a search of the
// values otherwise) must name exactly what the schema's values name: a
// table off by one or missing a hole would rename values in JSON and logs.
TEST(Schema, EnumLookupMatchesTheValues) {
  for (const EnumDesc* e : all_enums()) {
    // The probe numbers are the extremes and zero, then each value's number with its two
    // neighbours. A lookup that sees a hole as named, or a named number as a hole, is caught on
    // both sides.
    std::vector<std::int32_t> numbers = {0, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1};
    for (const EnumValueDesc& v : e->values) {
      for (std::int32_t d : {-1, 0, 1}) {
        // Skips the neighbour that would overflow int32 past INT32_MIN or INT32_MAX.
        if ((d < 0 && v.number == INT32_MIN) || (d > 0 && v.number == INT32_MAX)) continue;
        numbers.push_back(v.number + d);
      }
    }
    for (std::int32_t n : numbers) {
      // A linear search over the values is the reference that find() must agree with.
      const EnumValueDesc* named = nullptr;
      for (const EnumValueDesc& v : e->values) {
        if (v.number == n) {
          named = &v;
          break;
        }
      }
      const std::string_view* found = e->find(n);
      // Presence must match first. The name comparison below only dereferences found when the
      // value is named.
      ASSERT_EQ(found != nullptr, named != nullptr) << e->name << " " << n;
      if (named) {
        EXPECT_EQ(*found, named->name) << e->name << " " << n;
      }
    }
  }
}

TEST(Schema, EnumTextsNameNoneOrNumber) {
  struct Case {
    const EnumDesc& values;
    std::int32_t number;
    std::string_view text;
  };
  const Case cases[] = {
      {OtaState::descriptor(), 11, "11"},
      {OtaState::descriptor(), -2, "-2"},
      {EegQuality::descriptor(), 0, "EEG_QUALITY_PASS"},  // a named 0 keeps its name
      {EegSampleRate::descriptor(), 256, "EEG_SAMPLE_RATE_256HZ"},
      {EegSampleRate::descriptor(), 255, "255"},
      {DeviceEventType::descriptor(), 0, "NONE"},
      {DeviceEventType::descriptor(), 6, "6"},  // a hole between named numbers
      {DeviceEventType::descriptor(), 43, "BLE_UNBOUND"},
      {McuErrorCode::descriptor(), 4, "BUSY"},
      {McuErrorCode::descriptor(), INT32_MIN, "-2147483648"},
      {BtErrorCode::descriptor(), INT32_MAX, "2147483647"},
  };
  // enum_text gives the value's name, or its decimal number when none is named. Rows cover holes,
  // an unnamed 0, a named 0 and both int32 extremes.
  for (const Case& c : cases) {
    EXPECT_EQ(fmt::to_string(enum_text(c.values, c.number)), c.text)
        << c.values.name << " " << c.number;
  }
  // The OTA states as the packet log has always named them, 0 included.
  const char* ota[] = {
      "NONE",         "DOWNLOADING",     "DOWNLOAD_FINISHED", "REBOOTING", "REBOOTED", "ABORT",
      "WINDOW_READY", "NEED_RETRANSMIT", "WINDOW_ACCEPTED",   "VERIFYING", "CANCELLED"};
  // The eleven names in the array are indexed by state number 0 to 10.
  for (std::int32_t s = 0; s <= 10; ++s)
    EXPECT_EQ(fmt::to_string(enum_text(OtaState::descriptor(), s)), ota[s]) << s;
  // enum_text can be passed straight to fmt::format, where it formats as the name.
  EXPECT_EQ(fmt::format("state={}, offset={}", enum_text(OtaState::descriptor(), 6), 4),
            "state=WINDOW_READY, offset=4");
}

}  // namespace
}  // namespace solvane::proto
