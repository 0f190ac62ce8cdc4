// The simulated headband's EEG: as many samples as its clock has run at the
// configured rate, in whole packets, however the clock is stepped.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "central.hpp"
#include "solvane/proto/codec.hpp"
#include "solvane/proto/generated_codec.hpp"
#include "solvane/sim_headband/headband.hpp"

namespace solvane::sim_headband {
namespace {

struct Rig : Central {
  void subscribe(std::int32_t rate) {
    proto::SensorConfig config;
    config.eeg_config = proto::EegConfig{.eeg_subscription = true, .sample_rate = rate};
    configure_sensors(std::move(config));
  }

  std::vector<proto::EegData> stream(std::uint32_t ms, std::uint32_t step) {
    return stream_sensor<&proto::SensorData::eeg_data>(ms, step);
  }
};

TEST(HeadbandEeg, SendsEverySampleItsClockTookWhateverTheSteps) {
  struct Case {
    std::int32_t rate;
    std::uint32_t ms, step;
  };
  for (const Case& c : {Case{250, 2000, 200}, Case{256, 2000, 200}, Case{256, 5000, 1000},
                        Case{256, 3000, 30}, Case{256, 1000, 7}, Case{250, 1000, 30}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.ms << " ms in steps of " << c.step);
    Rig rig;
    rig.subscribe(c.rate);
    const auto packets = rig.stream(c.ms, c.step);
    const std::uint64_t taken = std::uint64_t{c.ms} * c.rate / 1000;
    // Only the samples of a packet not yet full are still to come.
    EXPECT_EQ(packets.size(), taken / kEegSamplesPerPacket);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].seq_num, i);
      EXPECT_EQ(packets[i].sample_rate_hz, c.rate);
      EXPECT_EQ(packets[i].eeg_voltages.size(), kEegSamplesPerPacket);
      // Stamped with its first sample's time: a packet's length apart.
      const double expected = 1000.0 * kEegSamplesPerPacket * i / c.rate;
      EXPECT_NEAR(packets[i].timestamp_ms, expected, 1.0) << "packet " << i;
    }
  }
}

}  // namespace
}  // namespace solvane::sim_headband
