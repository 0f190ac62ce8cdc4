// The headband's log of written values stays bounded on a long run, while
// the faults armed on "so many more writes" still count every write.
#include <gtest/gtest.h>

#include "central.hpp"
#include "solvane/sim_headband/headband.hpp"

namespace solvane::sim_headband {
namespace {

using sim_platform::GattCommunicationStatus;

struct Rig : Central {
  // One value of a single byte, never a frame: the headband only logs it.
  GattCommunicationStatus write_byte(std::uint8_t byte) {
    return wait(write->write_value_with_option_async(
        sim_platform::Buffer(Bytes{byte}), sim_platform::GattWriteOption::WriteWithResponse));
  }
};

// A run longer than the log once left the fault unarmed: it counted the
// log's size, which stops growing at kReceivedKept.
TEST(HeadbandWrites, LogKeepsTheNewestAndAFaultArmsOnTheRunningCount) {
  Rig rig;
  constexpr std::size_t kRun = Headband::kReceivedKept + 808;
  for (std::size_t i = 0; i < kRun; ++i) {
    ASSERT_EQ(rig.write_byte(static_cast<std::uint8_t>(i)), GattCommunicationStatus::Success) << i;
  }
  EXPECT_EQ(rig.band.write_count(), kRun);
  const auto kept = rig.band.written_values();
  ASSERT_EQ(kept.size(), Headband::kReceivedKept);
  EXPECT_EQ(kept.front(), Bytes{static_cast<std::uint8_t>(kRun - Headband::kReceivedKept)});
  EXPECT_EQ(kept.back(), Bytes{static_cast<std::uint8_t>(kRun - 1)});

  rig.band.fail_writes_after(2, {.status = GattCommunicationStatus::Unreachable});
  EXPECT_EQ(rig.write_byte(1), GattCommunicationStatus::Success);
  EXPECT_EQ(rig.write_byte(2), GattCommunicationStatus::Success);
  EXPECT_EQ(rig.write_byte(3), GattCommunicationStatus::Unreachable);
  EXPECT_EQ(rig.write_byte(4), GattCommunicationStatus::Unreachable);
  EXPECT_EQ(rig.band.write_count(), kRun + 2) << "a failed write does not reach the headband";
  EXPECT_EQ(rig.band.written_values().back(), Bytes{2});
}

}  // namespace
}  // namespace solvane::sim_headband
