// The simulated headband's streams follow its clock, not the size of the
// steps it is moved on by: IMU samples and PPG periods not finished in one
// call go out in a later one, as EEG's samples do. Dropping them left PPG
// silent in steps shorter than its report period (headband_keep_streaming's
// 100 ms) and IMU short of samples in steps that do not hold whole ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "central.hpp"
#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/sim_headband/headband.hpp"

namespace solvane::sim_headband {
namespace {

constexpr std::uint32_t kStreamedMs = 6000;
constexpr std::uint32_t kHrHrvSpo2 = 2 | 4 | 8;
constexpr std::int32_t kEegRate = 256, kImuRate = 25;

struct Streamed {
  std::size_t frames = 0;  // as stream_for counted them
  std::vector<proto::EegData> eeg;
  std::vector<proto::ImuData> imu;
  std::vector<proto::PpgData> ppg;
};

struct Rig : Central {
  Streamed stream(std::uint32_t ms, std::uint32_t step) {
    Streamed streamed;
    for (std::uint32_t done = 0; done < ms; done += step) {
      const std::size_t frames = band.stream_for(step);
      streamed.frames += frames;
      for (std::size_t i = 0; i < frames; ++i) {
        auto m = proto::decode<proto::McuApp>(next_payload());
        EXPECT_TRUE(m && m->sensor_data);
        if (!m || !m->sensor_data) continue;
        auto& data = *m->sensor_data;
        if (data.eeg_data) streamed.eeg.push_back(std::move(*data.eeg_data));
        if (data.imu_data) streamed.imu.push_back(std::move(*data.imu_data));
        if (data.ppg_data) streamed.ppg.push_back(std::move(*data.ppg_data));
      }
    }
    return streamed;
  }
};

proto::SensorConfig sensors(bool eeg, bool imu, std::int32_t ppg_rate) {
  proto::SensorConfig config;
  if (eeg) config.eeg_config = proto::EegConfig{.eeg_subscription = true, .sample_rate = kEegRate};
  if (imu) {
    config.imu_config = proto::ImuConfig{
        .acc_subscription = true, .gyro_subscription = true, .sample_rate = kImuRate};
  }
  if (ppg_rate != 0)
    config.ppg_config = proto::PpgConfig{.ppg_mode = kHrHrvSpo2, .ppg_rate = ppg_rate};
  return config;
}

TEST(HeadbandSteps, TheSameDeviceTimeStreamsTheSameWhateverTheSteps) {
  using proto::PpgReportRate;
  struct Case {
    std::string name;
    proto::SensorConfig config;
    std::size_t eeg_packets, imu_samples, ppg_reports;  // in kStreamedMs
  };
  // 1536 EEG samples make 61 whole packets; 11 samples wait for the next.
  const std::vector<Case> cases = {
      {"PPG at 1 Hz", sensors(false, false, PpgReportRate::PPG_REPORT_RATE_1HZ), 0, 0, 6},
      {"PPG at 5 Hz", sensors(false, false, PpgReportRate::PPG_REPORT_RATE_5HZ), 0, 0, 30},
      {"IMU at 25 Hz", sensors(false, true, 0), 0, 150, 0},
      {"EEG at 256 Hz", sensors(true, false, 0), 61, 0, 0},
      {"all three, PPG at 1 Hz", sensors(true, true, PpgReportRate::PPG_REPORT_RATE_1HZ), 61, 150,
       6},
      {"all three, PPG at 5 Hz", sensors(true, true, PpgReportRate::PPG_REPORT_RATE_5HZ), 61, 150,
       30},
  };
  for (const Case& c : cases) {
    Rig whole;
    whole.configure_sensors(c.config);
    const Streamed once = whole.stream(kStreamedMs, kStreamedMs);
    for (std::uint32_t step : {100u, 150u, 200u, 300u, 1000u, kStreamedMs}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", steps of " << step << " ms");
      Rig rig;
      rig.configure_sensors(c.config);
      const Streamed s = rig.stream(kStreamedMs, step);
      EXPECT_EQ(s.frames, s.eeg.size() + s.imu.size() + s.ppg.size());

      EXPECT_EQ(s.ppg.size(), c.ppg_reports);
      const std::uint32_t period = c.ppg_reports == 0 ? 0 : kStreamedMs / c.ppg_reports;
      for (std::size_t i = 0; i < s.ppg.size(); ++i) {
        EXPECT_EQ(s.ppg[i].seq_num, i);
        EXPECT_EQ(s.ppg[i].timestamp_ms, i * period) << "report " << i;
        // RR intervals and SpO2 included: a report is the same in any step.
        EXPECT_TRUE(i < once.ppg.size() && s.ppg[i] == once.ppg[i]) << "report " << i;
      }

      std::size_t samples = 0;
      for (std::size_t i = 0; i < s.imu.size(); ++i) {
        EXPECT_EQ(s.imu[i].seq_num, i);
        // Stamped with its first sample's time.
        EXPECT_EQ(s.imu[i].timestamp_ms, samples * 1000 / kImuRate) << "packet " << i;
        const std::size_t in_packet = s.imu[i].acc_data.size() / 6;  // 3 axes of 2 bytes
        EXPECT_GT(in_packet, 0u) << "packet " << i;
        EXPECT_EQ(s.imu[i].gyro_data.size(), in_packet * 6) << "packet " << i;
        samples += in_packet;
      }
      EXPECT_EQ(samples, c.imu_samples);

      EXPECT_EQ(s.eeg.size(), c.eeg_packets);
      for (std::size_t i = 0; i < s.eeg.size(); ++i) {
        EXPECT_TRUE(i < once.eeg.size() && s.eeg[i] == once.eeg[i]) << "packet " << i;
      }
    }
  }
}

}  // namespace
}  // namespace solvane::sim_headband
