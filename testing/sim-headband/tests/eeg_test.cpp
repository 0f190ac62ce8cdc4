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
    proto::AppMcu m;
    m.msg_id = next_msg_id++;
    m.sensor_config = proto::SensorConfig{};
    m.sensor_config->eeg_config = proto::EegConfig{.eeg_subscription = true, .sample_rate = rate};
    write_frame(3, solvane::testing::encoded(m));
    (void)next_payload();  // the answer to the configuration
  }

  std::vector<proto::EegData> stream(std::uint32_t ms, std::uint32_t step) {
    std::vector<proto::EegData> packets;
    for (std::uint32_t done = 0; done < ms; done += step) {
      const std::size_t frames = band.stream_for(step);
      for (std::size_t i = 0; i < frames; ++i) {
        auto m = proto::decode<proto::McuApp>(next_payload());
        EXPECT_TRUE(m && m->sensor_data && m->sensor_data->eeg_data);
        if (m && m->sensor_data && m->sensor_data->eeg_data) {
          packets.push_back(std::move(*m->sensor_data->eeg_data));
        }
      }
    }
    return packets;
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
