/*
 * Tests find_write_characteristic with characteristics built from a short id, a service and one
 * flag byte, searched within the single listed service. The cases cover falling back to the other
 * mode, keeping the requested mode when both flags are set, preferring the requested mode over a
 * lower id with the other mode, and never taking another service.
 */
#include "solvane/qx_ble_core/write.hpp"

#include <gtest/gtest.h>

namespace gw = solvane::gattway;

namespace {

// Only the id, service and property flags matter here, and the last field is left empty.
gw::Characteristic characteristic(std::uint16_t id, const gw::Uuid& service, std::uint8_t flags) {
  return gw::Characteristic{gw::Uuid::from_short(id), service, {flags}, {}};
}

}  // namespace

TEST(FindWriteCharacteristic, RequestedModeFirstThenTheOtherWithinTheListedServicesOnly) {
  const auto listed = solvane::qx_ble_core::solvane_service_uuid();
  const auto other = gw::Uuid::from_short(0x180F);
  constexpr auto W = gw::CharPropFlags::WRITE, N = gw::CharPropFlags::WRITE_WITHOUT_RESPONSE;
  using gw::WriteType;
  struct Case {
    const char* name;
    std::set<gw::Characteristic> chars;
    WriteType requested;
    std::optional<std::pair<std::uint16_t, WriteType>> chosen;
  };
  const Case cases[] = {
      {"only without response: falls back",
       {characteristic(1, listed, N), characteristic(2, other, W)},
       WriteType::WithResponse,
       std::pair{std::uint16_t{1}, WriteType::WithoutResponse}},
      {"both flags: the requested mode",
       {characteristic(1, listed, W | N)},
       WriteType::WithoutResponse,
       std::pair{std::uint16_t{1}, WriteType::WithoutResponse}},
      {"requested mode wins over a lower uuid with the other",
       {characteristic(1, listed, N), characteristic(2, listed, W)},
       WriteType::WithResponse,
       std::pair{std::uint16_t{2}, WriteType::WithResponse}},
      {"another service is never taken",
       {characteristic(1, other, W | N)},
       WriteType::WithResponse,
       std::nullopt},
  };
  // Each search passes only the listed service, so the 0x180F characteristics never qualify
  // whatever their flags.
  for (const Case& c : cases) {
    auto found = solvane::qx_ble_core::find_write_characteristic(c.chars, {listed}, c.requested);
    ASSERT_EQ(found.has_value(), c.chosen.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(found->first.uuid, gw::Uuid::from_short(c.chosen->first)) << c.name;
      EXPECT_EQ(found->second, c.chosen->second) << c.name;
    }
  }
}
