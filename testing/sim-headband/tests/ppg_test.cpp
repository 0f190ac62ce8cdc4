// The simulated headband's PPG reports: what each mode carries, and RR
// intervals and SpO2 that an application's HRV calculator can use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "central.hpp"
#include "solvane/hrv/hrv_calculator.hpp"
#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/sim_headband/headband.hpp"

namespace solvane::sim_headband {
namespace {

using proto::PpgReportRate;

constexpr std::uint32_t kRaw = 1, kHr = 2, kHrv = 4, kSpo2 = 8;

struct Rig : Central {
  void configure(std::uint32_t mode, std::int32_t rate) {
    proto::SensorConfig config;
    config.ppg_config = proto::PpgConfig{.ppg_mode = mode, .ppg_rate = rate};
    configure_sensors(std::move(config));
  }

  // The PPG reports of `ms` of device time, streamed `step` at a time.
  std::vector<proto::PpgData> stream(std::uint32_t ms, std::uint32_t step) {
    return stream_sensor<&proto::SensorData::ppg_data>(ms, step);
  }
};

TEST(HeadbandPpg, EachModeBitAddsItsResultAndTheDefaultModeIsUnchanged) {
  // What every report carried before RR intervals and SpO2 were simulated.
  proto::PpgReport plain;
  plain.contact = proto::PpgContact::PPG_CONTACT_ON;
  plain.hr = proto::HrResult{.hr = 600, .confidence = 90};
  struct Case {
    std::uint32_t mode;
    bool hrv, spo2;
  };
  for (const Case& c :
       {Case{kRaw | kHr, false, false}, Case{0, false, false}, Case{kHr | kHrv, true, false},
        Case{kHr | kSpo2, false, true}, Case{kRaw | kHr | kHrv | kSpo2, true, true}}) {
    Rig rig;
    rig.configure(c.mode, PpgReportRate::PPG_REPORT_RATE_1HZ);
    const auto reports = rig.stream(5000, 1000);
    ASSERT_EQ(reports.size(), 5u) << c.mode;
    for (const auto& ppg : reports) {
      EXPECT_EQ(ppg.mode, c.mode);
      ASSERT_TRUE(ppg.report.has_value()) << c.mode;
      EXPECT_EQ(ppg.report->hrv.has_value(), c.hrv) << c.mode;
      EXPECT_EQ(ppg.report->spo2.has_value(), c.spo2) << c.mode;
      proto::PpgReport rest = *ppg.report;
      rest.hrv.reset();
      rest.spo2.reset();
      EXPECT_EQ(rest, plain) << c.mode;
    }
  }
}

TEST(HeadbandPpg, RrIntervalsFollowTheHeartRateAndFeedAnHrvCalculator) {
  struct Case {
    std::int32_t rate;
    std::uint32_t step_ms;
    std::uint32_t idle_ms;  // device time before PPG is switched on
  };
  constexpr std::uint32_t kStreamed = 120'000;
  for (const Case& c : {Case{PpgReportRate::PPG_REPORT_RATE_1HZ, 1000, 0},
                        Case{PpgReportRate::PPG_REPORT_RATE_5HZ, 200, 0},
                        Case{PpgReportRate::PPG_REPORT_RATE_5HZ, 1000, 0},
                        Case{PpgReportRate::PPG_REPORT_RATE_1HZ, 1000, 30'000}}) {
    const auto label = ::testing::Message() << "rate " << c.rate << ", steps of " << c.step_ms
                                            << " ms after " << c.idle_ms << " ms idle";
    Rig rig;
    ASSERT_EQ(rig.band.stream_for(c.idle_ms), 0u);
    rig.configure(kHr | kHrv | kSpo2, c.rate);
    const auto reports = rig.stream(kStreamed, c.step_ms);
    ASSERT_FALSE(reports.empty()) << label;

    std::vector<std::uint32_t> rr;
    hrv::HrvCalculator calculator;
    std::optional<double> rmssd;
    for (const auto& ppg : reports) {
      ASSERT_TRUE(ppg.report && ppg.report->hr && ppg.report->hrv && ppg.report->spo2) << label;
      EXPECT_EQ(ppg.report->hr->hr, 600u);  // 60 bpm
      const auto& hrv = *ppg.report->hrv;
      EXPECT_GE(hrv.confidence, hrv::HrvCalculator::kDefaultConfidenceThreshold) << label;
      rr.insert(rr.end(), hrv.rr_intervals.begin(), hrv.rr_intervals.end());
      if (auto r = calculator.update(hrv.rr_intervals, hrv.confidence)) rmssd = r;
      EXPECT_GE(ppg.report->spo2->spo2, 95u) << label;
      EXPECT_LE(ppg.report->spo2->spo2, 99u) << label;
      EXPECT_GT(ppg.report->spo2->confidence, 0u) << label;
    }
    // One interval per beat: at 60 bpm, one a second of the time streamed.
    EXPECT_NEAR(static_cast<double>(rr.size()), kStreamed / 1000.0, 2.0) << label;
    const double mean = std::accumulate(rr.begin(), rr.end(), 0.0) / static_cast<double>(rr.size());
    EXPECT_NEAR(mean, 1000.0, 10.0) << label;
    hrv::HrvCalculator one_by_one;
    for (std::size_t i = 0; i < rr.size(); ++i) {
      // Taken one at a time, every interval passes the calculator's range and
      // artefact checks: it grows the window or, once full, gives an RMSSD.
      const bool full = one_by_one.is_ready();
      const auto result = one_by_one.update(std::span(&rr[i], 1), 100);
      EXPECT_TRUE(full ? result.has_value()
                       : one_by_one.valid_sample_count() == std::min<std::size_t>(i + 1, 40))
          << label << ", beat " << i << " dropped: " << rr[i];
      EXPECT_GE(rr[i], 400u) << label << ", beat " << i;
      EXPECT_LE(rr[i], 1500u) << label << ", beat " << i;
      if (i > 0) {
        EXPECT_LT(std::abs(static_cast<int>(rr[i]) - static_cast<int>(rr[i - 1])), 150)
            << label << ", beat " << i;
      }
    }
    ASSERT_TRUE(rmssd.has_value()) << label;
    EXPECT_GT(*rmssd, 10.0) << label;  // a healthy resting heart varies
    EXPECT_LT(*rmssd, 150.0) << label;

    // Reproducible: another headband streams the same.
    Rig again;
    ASSERT_EQ(again.band.stream_for(c.idle_ms), 0u);
    again.configure(kHr | kHrv | kSpo2, c.rate);
    EXPECT_EQ(again.stream(kStreamed, c.step_ms), reports) << label;
  }
}

}  // namespace
}  // namespace solvane::sim_headband
