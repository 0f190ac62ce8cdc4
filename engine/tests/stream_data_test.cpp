/*
 * Checks how decoded device messages become the engine's stream and device-info values, and how a
 * reported serial falls back to a recorded one. The serial cases first record serials through
 * qx_ble_core, and resolve_device_serial and device_info_from_message then read them back, so that
 * record is state shared across the process; every other test is a plain value conversion checked
 * field by field.
 */
#include "solvane/engine/stream_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "solvane/qx_ble_core/device_serials.hpp"

namespace solvane::engine {
namespace {

TEST(ResolveDeviceSerial, PlaceholdersFallBackToTheRecordedSerial) {
  // Device 01 gets a real record and device 02 an empty one, while device 03 is never recorded;
  // the cases below rely on these three states.
  solvane::qx_ble_core::record_device_serial("AA:00:00:00:00:01", "SN-RECORDED");
  solvane::qx_ble_core::record_device_serial("AA:00:00:00:00:02", "");
  struct Case {
    const char* device;
    const char* reported;
    const char* serial;
  };
  for (const Case& c : {
           // The reported value is trimmed of surrounding blanks, including tabs and Unicode
           // spaces. Only a placeholder or an all-blank value falls back to the record; a real
           // serial is returned trimmed without looking at the record.
           Case{"AA:00:00:00:00:01", "  UNKNOWN_SN\t", "SN-RECORDED"},
           Case{"AA:00:00:00:00:01", "solvane-unknown", "SN-RECORDED"},
           Case{"AA:00:00:00:00:01", "\u3000", "SN-RECORDED"},        // Unicode blank only
           Case{"AA:00:00:00:00:01", " SN-REAL\u00a0", "SN-REAL"},    // record not consulted
           Case{"AA:00:00:00:00:02", "  UNKNOWN_SN ", "UNKNOWN_SN"},  // empty record
           Case{"AA:00:00:00:00:03", "  UNKNOWN_SN ", "UNKNOWN_SN"},  // no record
           Case{"AA:00:00:00:00:03", "   ", ""},
           Case{"aa:00:00:00:00:01", "", ""},  // ids compare byte for byte
       }) {
    // With an empty record or no record, the trimmed placeholder itself is returned.
    EXPECT_EQ(resolve_device_serial(c.device, c.reported), c.serial)
        << c.device << " [" << c.reported << "]";
  }
  auto info =
      device_info_from_message("AA:00:00:00:00:01", proto::DeviceInfo{.serial_number = "unknown_sn",
                                                                      .model = "M1",
                                                                      .hardware_version = "H2",
                                                                      .firmware_version = "F3",
                                                                      .build_time = "x"});
  // The lowercase placeholder "unknown_sn" still resolves to the recorded serial, so placeholder
  // matching ignores case. The manufacturer is fixed by the conversion, and build_time is not
  // carried into the result.
  EXPECT_EQ(info, (BLEDeviceInfo{"Quorvex", "M1", "SN-RECORDED", "H2", "F3"}));
}

TEST(StreamConversions, BatteryAndConfidencesAreCappedAt100) {
  for (std::uint32_t level : {100u, 101u, 250u, 4294967295u}) {
    // The cap holds up to the largest uint32 value, so nothing wraps when the level is narrowed.
    EXPECT_EQ(battery_status_from_message({level, true, false}).level, 100) << level;
  }
  EXPECT_EQ(battery_status_from_message({42, false, true}), (DeviceBatteryStatus{42, false, true}));

  proto::PpgData ppg{.seq_num = 1, .timestamp_ms = 2, .raw_sample_rate_hz = 3, .mode = 4};
  ppg.report = proto::PpgReport{.contact = -1,
                                .hr = proto::HrResult{725, 150},
                                .hrv = proto::HrvResult{{800, 810}, 101},
                                .spo2 = proto::Spo2Result{250, 99},
                                .raw = {{1, 2, 3}, {4, 5, 6}}};
  PPGData out = ppg_data_from_message(ppg);
  // hr 725 is scaled by 1/10 to give 72.5. Confidences 150 and 101 and the SpO2 value 250 are each
  // capped at 100, and a contact of -1 becomes 0.
  EXPECT_FLOAT_EQ(out.heart_rate, 72.5f);
  EXPECT_EQ(out.hr_confidence, 100);
  EXPECT_EQ(out.contact_state, 0);
  EXPECT_EQ(out.rr_intervals, (std::vector<std::uint32_t>{800, 810}));
  EXPECT_EQ(out.hrv_confidence, 100);
  EXPECT_EQ(out.spo2, 100);
  EXPECT_EQ(out.spo2_confidence, 99);
  // Each raw triple is split by position: the first value goes to green, the second to IR and the
  // third to red.
  EXPECT_EQ(out.raw_green, (std::vector<std::int32_t>{1, 4}));
  EXPECT_EQ(out.raw_ir, (std::vector<std::int32_t>{2, 5}));
  EXPECT_EQ(out.raw_red, (std::vector<std::int32_t>{3, 6}));

  // Without a report, every field taken from the report keeps its default value.
  ppg.report.reset();
  EXPECT_EQ(ppg_data_from_message(ppg),
            (PPGData{.seq_num = 1, .timestamp_ms = 2, .raw_sample_rate_hz = 3, .mode = 4}));
}

TEST(StreamConversions, EegRateDefaultAndElectrodeStatus) {
  struct Case {
    std::int32_t rate;
    std::uint32_t expected;
  };
  // A zero or negative rate falls back to 256 Hz.
  for (const Case& c : {Case{0, 256}, Case{-5, 256}, Case{250, 250}, Case{500, 500}}) {
    EXPECT_EQ(eeg_data_from_message({.sample_rate_hz = c.rate}).sample_rate_hz, c.expected);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EEGData plain = eeg_data_from_message({.seq_num = 9, .filter = 0, .eeg_voltages = {1.5f, nan}});
  EXPECT_EQ(plain.lead_off_status, 0);
  EXPECT_EQ(plain.signal_quality, 0);
  EXPECT_FALSE(plain.is_filtered);
  ASSERT_EQ(plain.eeg_voltages.size(), 2u);  // non-finite values pass unchanged
  EXPECT_TRUE(std::isnan(plain.eeg_voltages[1]));

  EEGData on = eeg_data_from_message(
      {.electrode_status = proto::EegElectrodeStatus{.signal_quality = 1, .lead_off = false},
       .filter = 3});
  // lead_off_status is 0 when no electrode status is present, 2 when one is present and not
  // lead-off, and 1 when lead-off. Any non-zero filter sets is_filtered.
  EXPECT_EQ(on.lead_off_status, 2);
  EXPECT_EQ(on.signal_quality, 1);
  EXPECT_TRUE(on.is_filtered);
  EEGData off = eeg_data_from_message(
      {.electrode_status = proto::EegElectrodeStatus{.signal_quality = 0x102, .lead_off = true}});
  EXPECT_EQ(off.lead_off_status, 1);
  EXPECT_EQ(off.signal_quality, 2);  // low 8 bits
}

// The gyroscope is converted like the accelerometer, not dropped.
TEST(StreamConversions, ImuSamplesOfBothSensors) {
  proto::ImuData imu;
  imu.seq_num = 5;
  // A negative sample rate comes out as 0.
  imu.sample_rate = -1;
  // (1, -32768, 2) then a whole second group, then one stray byte.
  imu.acc_data = {0x01, 0x00, 0x00, 0x80, 0x02, 0x00, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00, 0x07};
  // Samples are little-endian int16 triples times the scale: 0x0001, 0x8000, 0x0002 at 0.5 give
  // (0.5, -16384, 1). The thirteenth byte makes no sample but stays in acc_data.
  imu.acc_scale = 0.5f;
  imu.gyro_data = {0x04, 0x00, 0xFE, 0xFF, 0x00, 0x00};
  imu.gyro_scale = 2.0f;
  IMUData out = imu_data_from_message(imu);
  EXPECT_EQ(out.sample_rate, 0u);
  EXPECT_EQ(out.acc_data.size(), 13u);
  EXPECT_EQ(out.acc_samples,
            (std::vector<SensorSample3D>{{0.5f, -16384.0f, 1.0f}, {-0.5f, 8.0f, 0.0f}}));
  EXPECT_EQ(out.gyro_data.size(), 6u);
  EXPECT_EQ(out.gyro_scale, 2.0f);
  // 4, -2 and 0 times the gyro scale of 2 give (8, -4, 0).
  EXPECT_EQ(out.gyro_samples, (std::vector<SensorSample3D>{{8.0f, -4.0f, 0.0f}}));
}

TEST(StreamConversions, AudioEventCarriesAncOnlyWhenPresent) {
  proto::AudioEvent msg{
      .timestamp = 1ULL << 40, .type = 3, .volume_target = -1, .volume = 7, .playback_state = 0};
  // With no ANC setting in the message, anc is std::nullopt.
  EXPECT_EQ(audio_event_from_message(msg), (AudioEvent{1ULL << 40, 3, -1, 0, 7, std::nullopt}));
  msg.anc = proto::AncSetting{2, 5};
  EXPECT_EQ(audio_event_from_message(msg).anc, (AudioAncSetting{2, 5}));
}

}  // namespace
}  // namespace solvane::engine
