#include "fixture.hpp"

namespace solvane::gattway::testing {
namespace {

using S = sim_platform::GattCommunicationStatus;
using O = sim_platform::Operation;
using Discovery = BackendTest;

std::vector<std::pair<Uuid, Uuid>> listed(const Peripheral& p) {
  std::vector<std::pair<Uuid, Uuid>> out;
  for (const auto& c : p.characteristics()) out.emplace_back(c.service_uuid, c.uuid);
  return out;
}

TEST_F(Discovery, FillsServicesCharacteristicsAndDescriptors) {
  auto p = seen();
  ASSERT_TRUE(run(p.connect()).has_value());
  ASSERT_TRUE(run(p.discover_services()).has_value());
  const auto chars = p.characteristics();
  ASSERT_EQ(chars.size(), 5u);
  // Ordered by characteristic UUID: 0x2A19 sorts first.
  auto it = chars.begin();
  EXPECT_EQ(it->uuid, kBatteryLevel);
  EXPECT_EQ(it->service_uuid, kBatteryService);
  EXPECT_EQ(it->properties.bits, CharPropFlags::READ | CharPropFlags::NOTIFY);
  EXPECT_EQ(it->descriptors, (std::set<Descriptor>{{kCccd, kBatteryService, kBatteryLevel}}));
  ++it;
  EXPECT_EQ(it->uuid, kWrite);
  EXPECT_TRUE(it->descriptors.empty());
  EXPECT_EQ(LogCapture::instance().find(log::Level::Debug, "services 2").size(), 1u);
  EXPECT_NE(
      p.to_string().find("BLECharacteristic { characteristic: GattCharacteristic(IUnknown(0x"),
      std::string::npos);
}

TEST_F(Discovery, StatusesDegradeToFewerEntries) {
  auto p = seen();
  ASSERT_TRUE(run(p.connect()).has_value());

  // A service query that does not succeed leaves the (empty) list as it was.
  device->set_fault(O::ServicesCached, {.status = S::Unreachable, .times = 1});
  ASSERT_TRUE(run(p.discover_services()).has_value());
  EXPECT_TRUE(p.characteristics().empty());

  // The first service's characteristics are denied: present, but empty.
  device->set_fault(O::CharacteristicsUncached, {.status = S::AccessDenied, .times = 1});
  ASSERT_TRUE(run(p.discover_services()).has_value());
  EXPECT_EQ(listed(p), (std::vector<std::pair<Uuid, Uuid>>{{kBatteryService, kBatteryLevel}}));
  EXPECT_EQ(
      LogCapture::instance()
          .find(log::Level::Debug, "characteristic read failed due to GattCommunicationStatus(3)")
          .size(),
      1u);
  ASSERT_TRUE(run(p.disconnect()).has_value());

  // A protocol error skips the service, with one Warn line; the others stay.
  LogCapture::instance().clear();
  ASSERT_TRUE(run(p.connect()).has_value());
  device->set_fault(O::CharacteristicsUncached, {.status = S::ProtocolError, .times = 1});
  ASSERT_TRUE(run(p.discover_services()).has_value());
  EXPECT_EQ(listed(p), (std::vector<std::pair<Uuid, Uuid>>{{kBatteryService, kBatteryLevel}}));
  const auto warns = LogCapture::instance().find(log::Level::Warn, "get_characteristics_async ");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(
      warns[0].starts_with("get_characteristics_async Other(\"get_characteristics for "
                           "GattDeviceService(IUnknown(0x"));
  EXPECT_TRUE(warns[0].ends_with(")) encountered a protocol error\")"));

  // A second discovery adds the missing service and leaves known ones alone:
  // replacing them would drop their subscriptions.
  ASSERT_TRUE(run(p.subscribe(characteristic(kBatteryService, kBatteryLevel))).has_value());
  ASSERT_TRUE(run(p.discover_services()).has_value());
  EXPECT_EQ(p.characteristics().size(), 5u);
  EXPECT_EQ(device->value_changed_handlers(guid(kBatteryLevel)), 1u);

  // A failing service query fails the whole operation.
  device->set_fault(O::ServicesCached, {.error = sim_platform::PlatformError{
                                            static_cast<std::int32_t>(0x80004005), "x"}});
  auto failed = run(p.discover_services());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Error { code: HRESULT(0x80004005), message: \"x\" }");
}

TEST_F(Discovery, LaterDuplicateCharacteristicWinsAndFailedDescriptorsAreEmpty) {
  auto spec = device_spec();
  spec.address = 0x112233445566;
  spec.services.resize(1);
  spec.services[0].characteristics = {
      {guid(kNotify), CharPropFlags::NOTIFY, {guid(kCccd)}, {}},
      {guid(kNotify), CharPropFlags::INDICATE, {guid(kCccd)}, {}},
  };
  auto twin = platform.add_device(spec);
  twin->set_fault(O::DescriptorsUncached, {.error = sim_platform::PlatformError{
                                               static_cast<std::int32_t>(0x80004005), ""}});
  ASSERT_TRUE(run(adapter->start_scan({})).has_value());
  twin->advertise({});
  const PeripheralId id{*BDAddr::from_u64(spec.address)};
  wait_until([&] { return run(adapter->peripheral(id)).has_value(); });
  auto p = *run(adapter->peripheral(id));
  ASSERT_TRUE(run(p.connect()).has_value());
  LogCapture::instance().clear();
  ASSERT_TRUE(run(p.discover_services()).has_value());
  const auto chars = p.characteristics();
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars.begin()->properties.bits, CharPropFlags::INDICATE);
  EXPECT_TRUE(chars.begin()->descriptors.empty());
  // A failed descriptor query writes nothing.
  for (const auto& r : LogCapture::instance().records()) {
    EXPECT_GT(r.level, log::Level::Warn) << r.message;
    EXPECT_FALSE(r.message.starts_with("descriptors")) << r.message;
  }
}

// The uncached queries never answer here; the limit is short so the test
// does not wait the real five seconds.
class SlowDiscovery : public BackendTest {
 protected:
  SlowDiscovery() { timing.uncached_discovery_timeout = 20ms; }
};

TEST_F(SlowDiscovery, UncachedQueriesPastTheLimitFallBackToTheCache) {
  auto p = seen();
  ASSERT_TRUE(run(p.connect()).has_value());
  device->set_fault(O::CharacteristicsUncached, {.hold = true});
  device->set_fault(O::DescriptorsUncached, {.hold = true});
  ASSERT_TRUE(run(p.discover_services()).has_value());
  EXPECT_EQ(p.characteristics().size(), 5u);
  EXPECT_EQ(p.characteristics().begin()->descriptors.size(), 1u);
  auto& logs = LogCapture::instance();
  EXPECT_EQ(logs.find(log::Level::Warn,
                      "Uncached characteristic discovery timed out, falling back to cached mode")
                .size(),
            2u);
  // One Warn per characteristic that has a descriptor query pending.
  EXPECT_EQ(logs.find(log::Level::Warn,
                      "Uncached descriptor discovery timed out, falling back to cached mode")
                .size(),
            5u);
  // The abandoned operations finish later without harm.
  device->release_held();
}

TEST_F(SlowDiscovery, AnswerWithinTheLimitIsUsed) {
  timing.uncached_discovery_timeout = 5s;
  auto p = seen();
  ASSERT_TRUE(run(p.connect()).has_value());
  device->set_fault(O::CharacteristicsUncached, {.delay = 5ms});
  ASSERT_TRUE(run(p.discover_services()).has_value());
  EXPECT_EQ(p.characteristics().size(), 5u);
}

TEST_F(Discovery, LinkLossDuringDiscoveryLeavesServicesWithoutCharacteristics) {
  auto p = seen();
  ASSERT_TRUE(run(p.connect()).has_value());
  device->set_fault(O::CharacteristicsUncached, {.hold = true, .times = 1});
  auto discovery = start(p.discover_services());
  wait_until([&] { return device->held() == 1; });
  device->drop_link();
  ASSERT_TRUE(discovery.get().has_value());
  next_event<event::DeviceDisconnected>();
  // The first service's query saw the link go (Unreachable); the platform
  // brought it back for the second.
  EXPECT_EQ(listed(p), (std::vector<std::pair<Uuid, Uuid>>{{kBatteryService, kBatteryLevel}}));
}

// A disconnect that emptied the map before taking the device lock let a
// running discovery fill the map of a disconnected peripheral.
TEST_F(Discovery, DisconnectDuringDiscoveryLeavesNoServices) {
  auto p = seen();
  ASSERT_TRUE(run(p.connect()).has_value());
  device->set_fault(O::CharacteristicsUncached, {.hold = true, .times = 1});
  auto discovery = start(p.discover_services());
  wait_until([&] { return device->held() == 1; });
  auto disconnect = start(p.disconnect());
  wait_until([&] { return p.device_lock_waiting() == 1; });
  device->release_held();
  ASSERT_TRUE(discovery.get().has_value());
  ASSERT_TRUE(disconnect.get().has_value());
  EXPECT_TRUE(p.characteristics().empty());
  EXPECT_FALSE(p.is_connected());
}

}  // namespace
}  // namespace solvane::gattway::testing
