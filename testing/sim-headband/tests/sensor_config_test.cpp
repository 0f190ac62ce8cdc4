// The simulated headband's sensor configuration: each written part sets its
// own sensor and leaves the others as they are, so an application can stream
// EEG, IMU and PPG together. Replacing the whole configuration on every write
// left only the sensor switched last streaming.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "central.hpp"
#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/sim_headband/headband.hpp"

namespace solvane::proto {
// Failures show the parts, not the bytes.
void PrintTo(const SensorConfig& c, std::ostream* os) {
  *os << "{eeg ";
  // An absent part prints as "absent" rather than as zero fields, so a failure message tells an
  // expected absent sensor from one switched off (kEegOff, with every field zero).
  if (c.eeg_config) {
    *os << c.eeg_config->eeg_subscription << "/" << c.eeg_config->sample_rate << "/"
        << c.eeg_config->filter;
  } else {
    *os << "absent";
  }
  *os << ", imu ";
  if (c.imu_config) {
    *os << c.imu_config->acc_subscription << "/" << c.imu_config->gyro_subscription << "/"
        << c.imu_config->sample_rate;
  } else {
    *os << "absent";
  }
  *os << ", ppg ";
  if (c.ppg_config) {
    *os << c.ppg_config->ppg_mode << "/" << c.ppg_config->ppg_rate;
  } else {
    *os << "absent";
  }
  *os << "}";
}
}  // namespace solvane::proto

namespace solvane::sim_headband {
namespace {

using proto::EegConfig;
using proto::ImuConfig;
using proto::PpgConfig;
using proto::SensorConfig;

// The filter of 7 makes this part differ from kEeg250 and from the filterless 256 Hz part in the
// carry-over test, so writing either of those counts as a change of the EEG part.
const EegConfig kEeg256{.eeg_subscription = true, .sample_rate = 256, .filter = 7};
const EegConfig kEeg250{.eeg_subscription = true, .sample_rate = 250};
const EegConfig kEegOff{};  // what switching EEG off sends
const ImuConfig kImu50{.acc_subscription = true, .gyro_subscription = true, .sample_rate = 50};
// Switching off is an explicit rate with both subscriptions false; the part is present, so it
// replaces the stored IMU part instead of keeping it.
const ImuConfig kImuOff{.sample_rate = proto::ImuSampleRate::IMU_SAMPLE_RATE_OFF};
const PpgConfig kPpg5{.ppg_mode = 3, .ppg_rate = proto::PpgReportRate::PPG_REPORT_RATE_5HZ};
const PpgConfig kPpgOff{.ppg_rate = proto::PpgReportRate::PPG_REPORT_RATE_OFF};

// A part is present only where one is given; an empty optional leaves that part absent, which the
// headband must answer by keeping its stored part.
SensorConfig parts(std::optional<EegConfig> eeg, std::optional<ImuConfig> imu,
                   std::optional<PpgConfig> ppg) {
  SensorConfig config;
  config.eeg_config = eeg;
  config.imu_config = imu;
  config.ppg_config = ppg;
  return config;
}
// Each overload fills one part and leaves the other two absent, as a write that switches a single
// sensor does.
SensorConfig only(EegConfig eeg) { return parts(eeg, {}, {}); }
SensorConfig only(ImuConfig imu) { return parts({}, imu, {}); }
SensorConfig only(PpgConfig ppg) { return parts({}, {}, ppg); }

// Every request goes through ask, which numbers it, sends it as a frame and expects exactly one
// reply payload holding a sensor configuration.
struct Rig : Central {
  // Writes a sensor configuration and gives the configuration it answers.
  SensorConfig write(SensorConfig config) {
    proto::AppMcu m;
    m.sensor_config = std::move(config);
    return ask(std::move(m));
  }
  SensorConfig get() {
    proto::AppMcu m;
    m.get_sensor_config = proto::BoolValue{.value = true};
    return ask(std::move(m));
  }

  SensorConfig ask(proto::AppMcu m) {
    m.msg_id = next_msg_id++;
    write_frame(3, solvane::testing::encoded(m));
    const auto answer = proto::decode<proto::McuApp>(next_payload());
    // A missing or wrong answer is recorded as a failure, but the run goes on with an empty
    // configuration, so the later comparisons report the mismatch as well.
    EXPECT_TRUE(answer && answer->sensor_config);
    return answer && answer->sensor_config ? *answer->sensor_config : SensorConfig{};
  }

  struct Streamed {
    std::size_t eeg = 0, imu = 0, ppg = 0;
    // Counts samples across packets, because one IMU packet may hold several samples.
    std::size_t imu_samples = 0;
  };
  // The packets of each sensor in `ms` of device time, `step` at a time.
  Streamed stream(std::uint32_t ms, std::uint32_t step) {
    Streamed streamed;
    for (std::uint32_t done = 0; done < ms; done += step) {
      // Exactly as many payloads are read as frames were counted for this step, so none are left
      // over to be misread by the next step or request.
      const std::size_t frames = band.stream_for(step);
      for (std::size_t i = 0; i < frames; ++i) {
        const auto m = proto::decode<proto::McuApp>(next_payload());
        EXPECT_TRUE(m && m->sensor_data);
        // A frame that is not sensor data is counted as a failure and skipped instead of being
        // dereferenced.
        if (!m || !m->sensor_data) continue;
        streamed.eeg += m->sensor_data->eeg_data.has_value();
        streamed.imu += m->sensor_data->imu_data.has_value();
        streamed.ppg += m->sensor_data->ppg_data.has_value();
        if (m->sensor_data->imu_data) {
          streamed.imu_samples += m->sensor_data->imu_data->acc_data.size() / 6;  // 3 axes, 2 bytes
        }
      }
    }
    return streamed;
  }
};

TEST(HeadbandSensorConfig, APresentPartSetsItsSensorAndAnAbsentOneKeepsIt) {
  struct Case {
    std::string name;
    std::vector<SensorConfig> writes;
    SensorConfig expected;
  };
  // A present part replaces its sensor's part whole (kEegOff drops kEeg256's filter), a
  // configuration without parts changes nothing, and parts never written stay absent instead of
  // defaulting to zero.
  const std::vector<Case> cases = {
      {"each sensor switched in turn",
       {only(kEeg256), only(kImu50), only(kPpg5)},
       parts(kEeg256, kImu50, kPpg5)},
      {"one sensor switched off",
       {only(kEeg256), only(kImu50), only(kPpg5), only(kImuOff)},
       parts(kEeg256, kImuOff, kPpg5)},
      {"a part replaces its sensor's part whole", {only(kEeg256), only(kEegOff)}, only(kEegOff)},
      {"a later setting of one sensor",
       {only(kEeg256), only(kPpg5), only(kEeg250)},
       parts(kEeg250, {}, kPpg5)},
      {"parts written together",
       {parts(kEeg250, kImu50, {}), only(kPpgOff)},
       parts(kEeg250, kImu50, kPpgOff)},
      {"a configuration without parts", {only(kImu50), SensorConfig{}}, only(kImu50)},
      {"parts never set stay absent", {only(kPpg5)}, only(kPpg5)},
      {"nothing written", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    SensorConfig answered;
    for (const auto& config : c.writes) answered = rig.write(config);
    // With no writes there is no answer to check, and the default `answered` would match the empty
    // expected value anyway.
    if (!c.writes.empty()) {
      EXPECT_EQ(answered, c.expected) << "the answer to the last write";
    }
    EXPECT_EQ(rig.get(), c.expected) << "the answer to get_sensor_config";
    // Reads the headband's stored state directly, apart from how it encodes its replies.
    EXPECT_EQ(rig.band.sensor_config(), c.expected);
  }
}

TEST(HeadbandSensorConfig, StreamsEverySensorSwitchedOn) {
  Rig rig;
  rig.write(only(kEeg256));
  rig.write(only(kImu50));
  rig.write(only(kPpg5));
  auto streamed = rig.stream(1000, 200);
  // 1000 ms at 256 Hz is 256 samples; integer division keeps only whole packets, and any samples
  // left over wait for a later packet.
  EXPECT_EQ(streamed.eeg, 256u / kEegSamplesPerPacket);
  EXPECT_EQ(streamed.imu, 5u);  // one packet a call
  EXPECT_EQ(streamed.ppg, 5u);  // 5 Hz

  rig.write(only(kImuOff));
  streamed = rig.stream(1000, 200);
  // Only a nonzero EEG count is required here, since samples owed from the first stretch carry
  // into this one and shift the count.
  EXPECT_GT(streamed.eeg, 0u);
  EXPECT_EQ(streamed.imu, 0u);
  EXPECT_EQ(streamed.ppg, 5u);
}

TEST(HeadbandSensorConfig, EegSamplesOwedCarryOverUnlessTheEegPartChanges) {
  constexpr std::int32_t kRate = 256;
  // 1070 ms at 256 Hz: 273.92 samples, so 23.92 of them wait for the
  // packet after the tenth.
  constexpr std::uint32_t kBefore = 1070, kAfter = 1000, kStep = 10;
  // Whole packets after `ms` of streaming at kRate. Both divisions floor: 1070 ms gives 273920 /
  // 1000 = 273 samples before they are divided into packets.
  auto packets = [](std::uint64_t ms) { return ms * kRate / 1000 / kEegSamplesPerPacket; };
  struct Case {
    std::string name;
    std::vector<SensorConfig> writes;  // between the two stretches
    // Whether samples owed from the first stretch count toward the second.
    bool carries;
  };
  // Writing the identical EEG part again is no change; a different filter at the same rate is one,
  // and so is switching off and on again.
  const std::vector<Case> cases = {
      {"another sensor switched on", {only(kImu50)}, true},
      {"another sensor switched off", {only(kPpgOff)}, true},
      {"the same EEG setting again", {only(kEeg256)}, true},
      {"EEG switched off and on again", {only(kEegOff), only(kEeg256)}, false},
      {"another EEG filter",
       {only(EegConfig{.eeg_subscription = true, .sample_rate = kRate})},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.write(only(kEeg256));
    // The first stretch has to match the floored count, so any difference after the writes comes
    // only from what was owed.
    ASSERT_EQ(rig.stream(kBefore, kStep).eeg, packets(kBefore));
    for (const auto& config : c.writes) rig.write(config);
    // When owed samples carry over, the second stretch gives the packets of the whole 2070 ms less
    // those already sent; when they do not, only the 1000 ms's own packets count.
    const std::size_t expected =
        c.carries ? packets(kBefore + kAfter) - packets(kBefore) : packets(kAfter);
    EXPECT_EQ(rig.stream(kAfter, kStep).eeg, expected);
  }
}

TEST(HeadbandSensorConfig, ImuAndPpgTimeOwedCarriesOverUnlessTheirOwnPartChanges) {
  const ImuConfig imu25{.acc_subscription = true, .gyro_subscription = true, .sample_rate = 25};
  const ImuConfig imu25_acc{.acc_subscription = true, .sample_rate = 25};
  const PpgConfig ppg1{.ppg_mode = 3, .ppg_rate = proto::PpgReportRate::PPG_REPORT_RATE_1HZ};
  const PpgConfig ppg1_hrv{.ppg_mode = 7, .ppg_rate = proto::PpgReportRate::PPG_REPORT_RATE_1HZ};
  constexpr std::uint32_t kStep = 10;
  struct Case {
    std::string name;
    SensorConfig first;
    std::uint32_t before_ms;  // streamed under `first`
    std::vector<SensorConfig> off;
    std::uint32_t idle_ms;  // streamed after `off`
    std::vector<SensorConfig> on;
    std::uint32_t after_ms;  // streamed after `on`, counted
    std::size_t expected;    // IMU samples or PPG reports after `on`
  };
  // 1030 ms at 25 Hz leaves 0.75 of an IMU sample owed and 1700 ms at 1 Hz
  // 700 ms of a PPG period: carried over, they make one more.
  const std::vector<Case> cases = {
      {"IMU, another sensor switched on", only(imu25), 1030, {only(kEeg256)}, 0, {}, 1010, 26},
      {"IMU, the same setting again", only(imu25), 1030, {only(imu25)}, 0, {}, 1010, 26},
      {"IMU, another setting", only(imu25), 1030, {only(imu25_acc)}, 0, {}, 1010, 25},
      {"IMU, off and on again", only(imu25), 1030, {only(kImuOff)}, 0, {only(imu25)}, 1010, 25},
      {"IMU, nothing owed while off",
       only(imu25),
       1030,
       {only(kImuOff)},
       990,
       {only(imu25)},
       1010,
       25},
      {"PPG, another sensor switched off", only(ppg1), 1700, {only(kImuOff)}, 0, {}, 1500, 2},
      {"PPG, the same setting again", only(ppg1), 1700, {only(ppg1)}, 0, {}, 1500, 2},
      {"PPG, another mode", only(ppg1), 1700, {only(ppg1_hrv)}, 0, {}, 1500, 1},
      {"PPG, off and on again", only(ppg1), 1700, {only(kPpgOff)}, 0, {only(ppg1)}, 1500, 1},
      {"PPG, nothing owed while off",
       only(ppg1),
       1700,
       {only(kPpgOff)},
       900,
       {only(ppg1)},
       1500,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case counts IMU samples when its first write has an IMU part, and PPG reports otherwise.
    const bool imu = c.first.imu_config.has_value();
    auto counted = [imu](const Rig::Streamed& s) { return imu ? s.imu_samples : s.ppg; };
    Rig rig;
    rig.write(c.first);
    ASSERT_EQ(counted(rig.stream(c.before_ms, kStep)), imu ? 25u : 1u);
    for (const auto& config : c.off) rig.write(config);
    // With idle_ms of zero the loop never runs and the count is zero; otherwise nothing may stream
    // while the sensor is off.
    ASSERT_EQ(counted(rig.stream(c.idle_ms, kStep)), 0u);
    for (const auto& config : c.on) rig.write(config);
    // For IMU, 1030 ms at 25 Hz leaves 0.75 of a sample owed, and 1010 ms adds 25.25, so carrying
    // it over gives 26; a changed or restarted part drops it and gives 25.
    EXPECT_EQ(counted(rig.stream(c.after_ms, kStep)), c.expected);
  }
}

}  // namespace
}  // namespace solvane::sim_headband
