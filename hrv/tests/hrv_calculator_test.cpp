// The rolling RMSSD: exact results (bit for bit), window eviction, the
// confidence gate, range and outlier skips.
#include "solvane/hrv/hrv_calculator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace solvane::hrv {
namespace {

using Rr = std::vector<std::uint32_t>;

Rr alternating(std::size_t n, std::uint32_t a = 800, std::uint32_t b = 850) {
  Rr out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(i % 2 ? b : a);
  return out;
}

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// The RMSSD computed the long way, oldest pair first, from -0.0.
double reference_rmssd(const Rr& window) {
  double sum = -0.0;
  for (std::size_t i = 1; i < window.size(); ++i) {
    const double d = double(window[i]) - double(window[i - 1]);
    sum += d * d;
  }
  return std::sqrt(sum / 39.0);
}

TEST(HrvCalculator, NewCalculator) {
  HrvCalculator c;
  EXPECT_EQ(c.confidence_threshold(), 80u);
  EXPECT_EQ(c.valid_sample_count(), 0u);
  EXPECT_FALSE(c.is_ready());
}

TEST(HrvCalculator, ExactResults) {
  HrvCalculator c;
  auto r = c.update(alternating(40), 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(bits(*r), bits(50.0));
  EXPECT_TRUE(c.is_ready());

  // Equal values give +0.0, not -0.0.
  HrvCalculator flat;
  auto zero = flat.update(Rr(40, 1000), 100);
  ASSERT_TRUE(zero);
  EXPECT_EQ(bits(*zero), bits(0.0));

  // Irregular values: the same bits as the summation in pair order.
  Rr values;
  for (std::uint32_t i = 0; i < 40; ++i) values.push_back(900 + (i * 37) % 101);
  HrvCalculator irregular;
  auto got = irregular.update(values, 80);
  ASSERT_TRUE(got);
  EXPECT_EQ(bits(*got), bits(reference_rmssd(values)));
}

TEST(HrvCalculator, ConfidenceGate) {
  HrvCalculator c;
  EXPECT_EQ(c.update(alternating(40), 79), std::nullopt);
  EXPECT_EQ(c.valid_sample_count(), 0u);
  EXPECT_EQ(c.update(alternating(40), 80), 50.0);

  HrvCalculator open(0);
  EXPECT_EQ(open.update(alternating(40), 0), 50.0);
  HrvCalculator closed(4294967295u);
  EXPECT_EQ(closed.update(alternating(40), 4294967294u), std::nullopt);
}

TEST(HrvCalculator, FillingThenFull) {
  HrvCalculator c;
  EXPECT_EQ(c.update(alternating(39), 100), std::nullopt);
  EXPECT_EQ(c.valid_sample_count(), 39u);
  EXPECT_FALSE(c.is_ready());
  EXPECT_EQ(c.update(Rr{850}, 100), 50.0);
  EXPECT_EQ(c.update(Rr{}, 100), std::nullopt);  // an empty batch
  c.reset();
  EXPECT_EQ(c.valid_sample_count(), 0u);
  EXPECT_FALSE(c.is_ready());
  EXPECT_EQ(c.update(alternating(39), 100), std::nullopt);
  EXPECT_EQ(c.confidence_threshold(), 80u);
}

// Once full, each accepted value evicts the oldest: after 40 values of 800
// and 850 alternating, 40 values of 1000 brought in one by one end in a
// window of 1000 only (each within 150 of the five newest).
TEST(HrvCalculator, EvictsTheOldest) {
  HrvCalculator c;
  Rr window(40, 900);
  c.update(window, 100);
  for (std::uint32_t v : {950u, 1000u, 1040u}) {
    for (int i = 0; i < 40; ++i) {
      auto r = c.update(Rr{v}, 100);
      window.erase(window.begin());
      window.push_back(v);
      ASSERT_TRUE(r);
      ASSERT_EQ(bits(*r), bits(reference_rmssd(window)));
      ASSERT_EQ(c.valid_sample_count(), 40u);
    }
  }
  EXPECT_EQ(c.update(Rr{1040}, 100), 0.0);
}

TEST(HrvCalculator, RangeAndOutliers) {
  HrvCalculator c;
  EXPECT_EQ(c.update(Rr{399, 1501, 0, 4294967295u}, 100), std::nullopt);
  EXPECT_EQ(c.valid_sample_count(), 0u);
  // Fewer than five held: no outlier test.
  c.update(Rr{400, 1500, 1000, 1000}, 100);
  EXPECT_EQ(c.valid_sample_count(), 4u);

  HrvCalculator five;
  five.update(Rr(5, 1000), 100);
  five.update(Rr{1151}, 100);  // 151 above the mean: skipped
  EXPECT_EQ(five.valid_sample_count(), 5u);
  five.update(Rr{1150, 849}, 100);  // 150 above; then 849 vs mean 1030 skipped
  EXPECT_EQ(five.valid_sample_count(), 6u);
  // The mean is a double: 1000,1000,1000,1000,1150 average 1030, so 880 is
  // exactly 150 below and accepted, 879 is not.
  five.update(Rr{879}, 100);
  EXPECT_EQ(five.valid_sample_count(), 6u);
  five.update(Rr{880}, 100);
  EXPECT_EQ(five.valid_sample_count(), 7u);

  // A lasting jump is skipped value after value.
  HrvCalculator full;
  full.update(Rr(40, 1000), 100);
  EXPECT_EQ(full.update(Rr{1200}, 100), std::nullopt);
  EXPECT_EQ(full.update(Rr(10, 1200), 100), std::nullopt);
  EXPECT_EQ(full.valid_sample_count(), 40u);
  // The batch's result is the one after its last accepted value.
  EXPECT_EQ(full.update(Rr{1000, 1200}, 100), 0.0);
}

TEST(HrvCalculator, MeanIsNotRoundedToAnInteger) {
  // Five newest 1000,1000,1000,1000,1001: mean 1000.2, where an integer
  // mean would be 1000.
  HrvCalculator c;
  c.update(Rr{1000, 1000, 1000, 1000, 1001}, 100);
  c.update(Rr{1151}, 100);
  EXPECT_EQ(c.valid_sample_count(), 5u);
  c.update(Rr{850}, 100);  // 150.2 below: skipped (an integer mean would accept it)
  EXPECT_EQ(c.valid_sample_count(), 5u);
  c.update(Rr{1150}, 100);
  EXPECT_EQ(c.valid_sample_count(), 6u);
}

}  // namespace
}  // namespace solvane::hrv
