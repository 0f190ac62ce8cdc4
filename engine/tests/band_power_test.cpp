#include "band_power.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace solvane::engine {
namespace {

EEGData packet(std::uint32_t rate, std::size_t count, double hz, std::size_t start = 0) {
  EEGData d;
  d.sample_rate_hz = rate;
  d.seq_num = 7;
  d.timestamp_ms = 1000;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(start + i) / rate;
    d.eeg_voltages.push_back(static_cast<float>(20.0 * std::sin(2 * std::numbers::pi * hz * t)));
  }
  return d;
}

class BandPower : public ::testing::Test {
 protected:
  void SetUp() override { clear_band_power_states(); }
};

TEST_F(BandPower, WindowsOfTwoSecondsWithHopOfOne) {
  EXPECT_TRUE(update_band_power("dev", packet(256, 511, 10)).empty());
  EXPECT_EQ(update_band_power("dev", packet(256, 1, 10)).size(), 1u);
  EXPECT_TRUE(update_band_power("dev", packet(256, 255, 10)).empty());
  EXPECT_EQ(update_band_power("dev", packet(256, 1, 10)).size(), 1u);

  // 1,024 samples into an empty state: windows at 0, 256 and 512.
  auto results = update_band_power("other", packet(256, 1024, 10));
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) {
    EXPECT_EQ(r.seq_num, 7u);
    EXPECT_EQ(r.sample_rate_hz, 256u);
    EXPECT_EQ(r.window_samples, 512u);
    EXPECT_EQ(r.total_power,
              r.delta_power + r.theta_power + r.alpha_power + r.beta_power + r.gamma_power);
  }
  // 256 remain: 256 more give exactly one window.
  EXPECT_EQ(update_band_power("other", packet(256, 256, 10)).size(), 1u);
}

// A sine puts its power in its band; other bands hold only leakage.
TEST_F(BandPower, SineOfKnownFrequencyLandsInItsBand) {
  struct Case {
    double hz;
    int band;  // 0 delta .. 4 gamma
  };
  for (const Case& c : {Case{2, 0}, Case{6, 1}, Case{10, 2}, Case{20, 3}, Case{40, 4}}) {
    for (std::uint32_t rate : {250u, 256u}) {
      clear_band_power_states();
      auto r = update_band_power("dev", packet(rate, 2 * rate, c.hz));
      ASSERT_EQ(r.size(), 1u);
      const double bands[5] = {r[0].delta_power, r[0].theta_power, r[0].alpha_power,
                               r[0].beta_power, r[0].gamma_power};
      // A sine of amplitude A has power A^2/2 = 200; the Hann window keeps
      // it within a few percent.
      EXPECT_NEAR(bands[c.band], 200.0, 20.0) << c.hz << " Hz at " << rate;
      for (int b = 0; b < 5; ++b) {
        if (b != c.band) {
          EXPECT_LT(bands[b], 0.01 * bands[c.band]) << c.hz << " Hz band " << b;
        }
      }
    }
  }
}

TEST_F(BandPower, ConstantSignalNonFiniteSamplesAndRateChanges) {
  EEGData flat;
  flat.sample_rate_hz = 256;
  flat.eeg_voltages.assign(512, 42.0f);
  auto r = update_band_power("dev", flat);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].total_power, 0.0);

  // Non-finite samples do not count towards the window.
  EEGData dirty = packet(256, 510, 10);
  dirty.eeg_voltages.push_back(std::numeric_limits<float>::quiet_NaN());
  dirty.eeg_voltages.push_back(std::numeric_limits<float>::infinity());
  clear_band_power_states();
  EXPECT_TRUE(update_band_power("dev", dirty).empty());
  EXPECT_EQ(update_band_power("dev", packet(256, 2, 10, 510)).size(), 1u);

  // A new rate discards the samples held.
  clear_band_power_states();
  EXPECT_TRUE(update_band_power("dev", packet(256, 400, 10)).empty());
  EXPECT_TRUE(update_band_power("dev", packet(250, 499, 10)).empty());
  auto at250 = update_band_power("dev", packet(250, 1, 10));
  ASSERT_EQ(at250.size(), 1u);
  EXPECT_EQ(at250[0].window_samples, 500u);
}

TEST_F(BandPower, DegenerateAndHugeRates) {
  // 1 Hz: windows of two samples have zero weight; no result, queue moves on.
  EEGData slow;
  slow.sample_rate_hz = 1;
  slow.eeg_voltages = {1, 2, 3, 4, 5};
  EXPECT_TRUE(update_band_power("dev", slow).empty());
  // A rate beyond what a window can hold makes no state and no result.
  EEGData huge;
  huge.sample_rate_hz = 4'000'000'000u;
  huge.eeg_voltages.assign(1000, 1.0f);
  EXPECT_TRUE(update_band_power("huge", huge).empty());
  huge.sample_rate_hz = kMaxBandPowerRateHz;
  huge.eeg_voltages.assign(2 * kMaxBandPowerRateHz, 1.0f);
  EXPECT_EQ(update_band_power("huge", huge).size(), 1u);
}

}  // namespace
}  // namespace solvane::engine
