/*
 * Tests how the backend turns simulated advertisements into peripheral properties and central
 * events, how service filters and restarted scans behave, and how adapters and radio states are
 * reported. The Advertising fixture scans with a marker device alongside the device under test.
 * settle makes the marker advertise a fresh RSSI and then drains events until that marker's
 * RssiUpdate arrives. Because one watcher's advertisements are handled in order, every earlier
 * advertisement has been applied by then. The race test calls add_peripheral directly from eight
 * threads with one captured set of arguments.
 */
#include <barrier>

#include "fixture.hpp"

namespace solvane::gattway::testing {
namespace {

// Id of the device under test; the dereference assumes from_u64 accepts kAddress.
const PeripheralId kId{*BDAddr::from_u64(kAddress)};

// Advertisements of one watcher are handled in order: once the marker
// device is discovered, every advertisement sent before it has been applied.
class Advertising : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The marker exists only for settle; the scan starts with an empty service list.
    marker = platform.add_device({.address = 0xC0FFEE, .name = {}, .services = {}});
    ASSERT_TRUE(run(adapter->start_scan({})).has_value());
  }

  // Every event of the scripted device up to now, marker events left out.
  std::vector<CentralEvent> settle() {
    // Cycles from -1 down to -100 and back (round 0 gives -1, round 99 gives -100, round 100 gives
    // -1 again). Consecutive calls always differ, so the marker's RSSI always changes, and RSSI
    // events report only changes.
    const auto rssi = static_cast<std::int16_t>(-1 - rounds++ % 100);
    marker->advertise({.local_name = "marker", .rssi = rssi});
    const PeripheralId marker_id{*BDAddr::from_u64(0xC0FFEE)};
    std::vector<CentralEvent> seen;
    for (;;) {
      auto e = next<CentralEvent>(*events);
      if (!e) throw std::runtime_error("closed");
      // Events whose type carries an id are compared with the marker's id; types without an id are
      // kept as events of the device under test.
      const bool is_marker = std::visit(
          [&](const auto& ev) {
            if constexpr (requires { ev.id; }) {
              return ev.id == marker_id;
            } else {
              return false;
            }
          },
          *e);
      if (!is_marker) {
        seen.push_back(*e);
        continue;
      }
      // Marker events other than this round's RssiUpdate are dropped, including its DeviceUpdated
      // and stale updates from earlier rounds.
      if (auto* r = std::get_if<event::RssiUpdate>(&*e); r && r->rssi == rssi) return seen;
    }
  }

  // Dereferences without checking, so it is called only once the peripheral is known to exist.
  Peripheral peripheral() { return *run(adapter->peripheral(kId)); }

  template <class E>
  static int count(const std::vector<CentralEvent>& events) {
    return static_cast<int>(std::count_if(
        events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<E>(e); }));
  }

  std::shared_ptr<sim_platform::SimDevice> marker;
  int rounds = 0;
};

std::vector<std::string> names(const std::vector<CentralEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    // Keeps the debug text up to the first '(', '{' or space, which leaves the event type name,
    // such as "DeviceDiscovered".
    out.push_back(debug(e).substr(0, debug(e).find_first_of("({ ")));
  }
  return out;
}

TEST_F(Advertising, NewPeripheralEventsComeBeforeItsDiscovery) {
  device->advertise({.local_name = "Band",
                     .manufacturer_data = {{76, {1}}},
                     .data_sections = {{0x09, {'B', 'a', 'n', 'd'}}, {0x16, {0x0F, 0x18, 0x64}}},
                     .service_uuids = {guid(kService)},
                     .rssi = -40,
                     .tx_power = 4,
                     .address_type = sim_platform::AdvertisementAddressType::Random});
  const auto events = settle();
  // settle keeps arrival order, so this also checks that each per-field event comes before
  // DeviceDiscovered.
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"ManufacturerDataAdvertisement", "DeviceUpdated",
                                      "ServiceDataAdvertisement", "ServicesAdvertisement",
                                      "RssiUpdate", "DeviceDiscovered"}));
  const auto p = peripheral().properties();
  EXPECT_EQ(p.local_name, "Band");
  EXPECT_EQ(p.advertisement_name, "Band");
  EXPECT_EQ(p.tx_power_level, 4);
  EXPECT_EQ(p.rssi, -40);
  EXPECT_EQ(p.address_type, AddressType::Random);
  // The service data section {0x0F, 0x18, 0x64} holds the 16-bit id 0x180F in little-endian order,
  // followed by the payload {0x64}, that is {100}.
  EXPECT_EQ(p.service_data, (std::map<Uuid, Bytes>{{Uuid::from_short(0x180F), {100}}}));
  EXPECT_EQ(p.services, std::vector<Uuid>{kService});

  // A known peripheral: updates, then DeviceUpdated; an address type the
  // platform does not name clears the field, a missing TX power keeps it.
  device->advertise(
      {.rssi = -40, .address_type = sim_platform::AdvertisementAddressType::Unspecified});
  EXPECT_EQ(names(settle()), std::vector<std::string>{"DeviceUpdated"});
  EXPECT_EQ(peripheral().properties().address_type, std::nullopt);
  EXPECT_EQ(peripheral().properties().tx_power_level, 4);
}

TEST_F(Advertising, NamesFromAdvertisementsAndDataSections) {
  using Sections = std::vector<std::pair<std::uint8_t, Bytes>>;
  auto text = [](std::string s) { return Bytes(s.begin(), s.end()); };
  device->advertise({.local_name = "First"});
  device->advertise({.local_name = "Second"});
  settle();
  EXPECT_EQ(peripheral().properties().local_name, "First");
  EXPECT_EQ(peripheral().properties().advertisement_name, "Second");

  struct Step {
    Sections sections;
    const char* local_name;  // after the step
  };
  // Each step applies on top of the state left by the previous ones, so the expected name is
  // cumulative and the order matters.
  const Step steps[] = {
      // a shortened name replaces only a shorter one
      {{{0x08, text("Shrt")}}, "First"},
      {{{0x08, text("Shortened")}}, "Shortened"},
      // a complete name wins even when shorter, and over a shortened one
      {{{0x08, text("Longer shortened")}, {0x09, text("Cmp")}}, "Cmp"},
      // trailing NULs are cut; NULs alone and invalid UTF-8 are ignored
      {{{0x09, text(std::string("Band\0\0", 6))}}, "Band"},
      {{{0x09, text(std::string("\0\0", 2))}}, "Band"},
      {{{0x09, {0xC3, 0x28}}}, "Band"},
      {{{0x09, text("Bänd")}}, "Bänd"},
  };
  for (const auto& step : steps) {
    device->advertise({.data_sections = step.sections});
    settle();
    EXPECT_EQ(peripheral().properties().local_name, step.local_name);
  }
}

TEST_F(Advertising, DataMapsAreReplacedWholeAndDuplicatesKeepTheLast) {
  // Manufacturer id 76 appears twice and ends as {2, 3}. The last 0x16 section for 0x180F
  // overrides the first, giving {0x65}, that is {101}.
  device->advertise({.manufacturer_data = {{76, {1}}, {76, {2, 3}}, {6, {9}}},
                     .data_sections = {{0x16, {0x0F, 0x18, 0x64}},
                                       {0x16, {0x0F}},  // shorter than its id: skipped
                                       {0x20, {0x78, 0x56, 0x34, 0x12, 7}},
                                       {0x21,
                                        {0x4d, 0xe5, 0xa2, 0x0c, 0x00, 0x01, 0xae, 0x19, 0xbf, 0x63,
                                         0x02, 0x42, 0xac, 0x13, 0x00, 0x02, 5}},
                                       {0x16, {0x0F, 0x18, 0x65}}}});
  settle();
  auto p = peripheral().properties();
  EXPECT_EQ(p.manufacturer_data, (std::map<std::uint16_t, Bytes>{{6, {9}}, {76, {2, 3}}}));
  // The 32-bit section {0x78, 0x56, 0x34, 0x12, 7} gives id 0x12345678 with payload {7}. The 0x21
  // section's first 16 bytes map to kService with payload {5}.
  EXPECT_EQ(p.service_data, (std::map<Uuid, Bytes>{{Uuid::from_short(0x180F), {101}},
                                                   {Uuid::from_short(0x12345678), {7}},
                                                   {kService, {5}}}));
  // Without manufacturer data nothing changes; new service data replaces the map.
  device->advertise({.data_sections = {{0x16, {0x19, 0x2A, 1}}}});
  settle();
  p = peripheral().properties();
  // Both entries from the first advertisement are still present.
  EXPECT_EQ(p.manufacturer_data.size(), 2u);
  EXPECT_EQ(p.service_data, (std::map<Uuid, Bytes>{{Uuid::from_short(0x2A19), {1}}}));
}

TEST_F(Advertising, RssiAndServicesReportOnlyChanges) {
  const auto a = guid(kService), b = guid(kBatteryService);
  device->advertise({.service_uuids = {a}, .rssi = -50});
  // Two identical advertisements produce only one RssiUpdate and one ServicesAdvertisement.
  device->advertise({.service_uuids = {a}, .rssi = -50});
  auto events = settle();
  EXPECT_EQ(count<event::RssiUpdate>(events), 1);
  EXPECT_EQ(count<event::ServicesAdvertisement>(events), 1);
  device->set_rssi(-51);
  device->advertise({.service_uuids = {b}, .rssi = -51});
  events = settle();
  EXPECT_EQ(count<event::RssiUpdate>(events), 1);
  ASSERT_EQ(count<event::ServicesAdvertisement>(events), 1);
  for (const auto& e : events) {
    if (auto* s = std::get_if<event::ServicesAdvertisement>(&e)) {
      // The reported services accumulate: after only b is advertised, the event still carries both
      // a and b.
      EXPECT_EQ(std::set<Uuid>(s->services.begin(), s->services.end()),
                (std::set<Uuid>{kService, kBatteryService}));
    }
  }
}

TEST_F(Advertising, ServiceFilterNeedsAllServicesOnceThenTheAddressPasses) {
  // The filter lists two services, and an advertisement must name both of them.
  ASSERT_TRUE(run(adapter->start_scan({{kService, kBatteryService}})).has_value());
  // The marker passes the filter once, and with it every later marker.
  marker->advertise({.service_uuids = {guid(kService), guid(kBatteryService)}});
  device->advertise({.service_uuids = {guid(kService)}});
  settle();
  EXPECT_FALSE(run(adapter->peripheral(kId)).has_value()) << "one of two services is not enough";
  device->advertise({.service_uuids = {guid(kBatteryService), guid(kService)}});
  // This advertisement names no services; it still applies because the address has already passed
  // once, so its RSSI of -70 lands.
  device->advertise({.local_name = "no services", .rssi = -70});
  settle();
  ASSERT_TRUE(run(adapter->peripheral(kId)).has_value());
  EXPECT_EQ(peripheral().properties().rssi, -70) << "a matched address passes without services";
}

// Each scan start registered one more handler that nothing removed, so an
// advertisement was applied once per earlier scan.
TEST_F(Advertising, RestartedScanHandlesEachAdvertisementOnce) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run(adapter->stop_scan()).has_value());
    ASSERT_TRUE(run(adapter->start_scan({})).has_value());
  }
  // After three stop and start cycles, exactly one received handler is registered.
  EXPECT_EQ(platform.received_handlers(), 1u);
  device->advertise({.rssi = -50});
  const auto events = settle();
  EXPECT_EQ(count<event::DeviceDiscovered>(events), 1);
  EXPECT_EQ(count<event::DeviceUpdated>(events), 0);
  EXPECT_EQ(count<event::RssiUpdate>(events), 1);
  ASSERT_TRUE(run(adapter->stop_scan()).has_value());
  EXPECT_EQ(platform.received_handlers(), 0u);
}

// Two handlers racing on a new address must insert one peripheral and
// announce it once.
TEST_F(Advertising, RacingAdvertisementsAnnounceANewPeripheralOnce) {
  // Capture one real set of event arguments from the platform.
  auto watcher = *platform.statics().create_advertisement_watcher(
      std::make_shared<sim_platform::AdvertisementFilter>());
  // call_once fills the promise only from the first advertisement this watcher sees; later ones
  // are ignored.
  std::promise<sim_platform::AdvertisementReceivedEventArgs> captured;
  std::once_flag once;
  (void)watcher->add_received(
      [&](const auto&, const sim_platform::AdvertisementReceivedEventArgs& args) {
        std::call_once(once, [&] { captured.set_value(args); });
        return sim_platform::Status{};
      });
  (void)watcher->start();
  // With the adapter's own scan stopped, the advertisement reaches only this watcher, so the
  // address is still unknown when the threads run.
  ASSERT_TRUE(run(adapter->stop_scan()).has_value());
  device->advertise({.local_name = "Band", .rssi = -50});
  const auto args = captured.get_future().get();

  constexpr int kThreads = 8;
  // The barrier releases all eight threads together so that their add_peripheral calls overlap.
  std::barrier go(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      EXPECT_TRUE(adapter->manager()->add_peripheral(args).has_value());
    });
  }
  for (auto& t : threads) t.join();
  int discovered = 0, updated = 0;
  // try_next drains the queued events without waiting.
  while (auto e = try_next(*events)) {
    discovered += std::holds_alternative<event::DeviceDiscovered>(*e);
    updated += std::holds_alternative<event::DeviceUpdated>(*e);
  }
  EXPECT_EQ(discovered, 1);
  // One thread announces the new peripheral, and each of the other seven reports an update.
  EXPECT_EQ(updated, kThreads - 1);
  EXPECT_EQ(adapter->manager()->peripherals().size(), 1u);
}

TEST_F(BackendTest, AdaptersStateAndRefusedTransport) {
  // Only Bluetooth radios become adapters, in the platform's order.
  platform.add_radio(sim_platform::RadioKind::WiFi, sim_platform::RadioState::On);
  platform.add_radio(sim_platform::RadioKind::Bluetooth, sim_platform::RadioState::Off);
  Manager manager(platform.statics(), timing);
  EXPECT_EQ(manager.debug(), "Manager");
  auto adapters = run(manager.adapters());
  ASSERT_TRUE(adapters.has_value());
  EXPECT_EQ(adapters->size(), 2u);
  EXPECT_EQ(debug(std::vector<Adapter>{adapters->front()}),
            "[Adapter { manager: AdapterManager { peripherals: {}, events_channel: Sender { "
            "receivers: 0 } } }]");
  EXPECT_EQ(adapter->adapter_info(), "WinRT");

  // State changes on radio 0 arrive as StateUpdate events: Off maps to PoweredOff and Disabled
  // maps to Unknown.
  platform.set_radio_state(0, sim_platform::RadioState::Off);
  EXPECT_EQ(next_event<event::StateUpdate>().state, CentralAdapterState::PoweredOff);
  platform.set_radio_state(0, sim_platform::RadioState::Disabled);
  EXPECT_EQ(next_event<event::StateUpdate>().state, CentralAdapterState::Unknown);

  auto refused = run(adapter->start_scan_with_transport({}, GattTransport::BrEdr));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "The operation is not supported: GATT over BR/EDR is not supported by this platform");
  // The refused scan registered no received handler.
  EXPECT_EQ(platform.received_handlers(), 0u);
  EXPECT_EQ(run(adapter->peripheral(kId)).error().kind(), Error::Kind::DeviceNotFound);

  // A failing radio list surfaces the platform_debug text through display.
  platform.fail_radio_list(
      sim_platform::PlatformError{static_cast<std::int32_t>(0x80004005), "no"});
  auto failed = run(manager.adapters());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Error { code: HRESULT(0x80004005), message: \"no\" }");
}

}  // namespace
}  // namespace solvane::gattway::testing
