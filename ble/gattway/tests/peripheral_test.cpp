/*
 * Checks the peripheral's connection life cycle against the scripted device. Connect takes the
 * platform name and the session's PDU size, a second connect replaces the first, and a failure at
 * any connect step leaves no link, no property change and no event. Link loss and disconnect each
 * report once and clear state, and handlers left behind by a dropped handle stay harmless. Events
 * come from the fixture's stream, subscribed before the test began, so earlier events are skipped
 * where needed.
 */
#include "fixture.hpp"

namespace solvane::gattway::testing {
namespace {

// Identity of the scripted device, built from the fixture's address.
const PeripheralId kId{*BDAddr::from_u64(kAddress)};
// Generic platform error scripted into connect steps; its debug form appears verbatim in one case
// below.
const sim_platform::PlatformError kFailure{static_cast<std::int32_t>(0x80004005),
                                           "Unspecified error"};

using Connection = BackendTest;

TEST_F(Connection, ConnectTakesTheDeviceNameAndSessionSize) {
  device->set_max_pdu_size(185);
  auto p = seen();
  // Before connecting, mtu reports 23 whatever the device's PDU size; the session's 185 only
  // appears after connect.
  EXPECT_EQ(p.mtu(), 23);
  EXPECT_FALSE(p.is_connected());
  ASSERT_TRUE(run(p.connect()).has_value());
  EXPECT_EQ(next_event<event::DeviceConnected>().id, kId);
  EXPECT_TRUE(p.is_connected());
  EXPECT_TRUE(device->linked());
  EXPECT_EQ(p.mtu(), 185);
  // local_name comes from the device name on connect, while the advertised "Band" stays as
  // advertisement_name.
  EXPECT_EQ(p.properties().local_name, "Solvane-Band");
  EXPECT_EQ(p.properties().advertisement_name, "Band");
  EXPECT_TRUE(p.to_string().ends_with(" connected"));

  // The session reports a new size on a platform thread.
  device->set_max_pdu_size(247);
  wait_until([&] { return p.mtu() == 247; });
}

TEST_F(Connection, EmptyPlatformNameKeepsTheAdvertisedOne) {
  // An empty platform name must not overwrite local_name, which keeps the advertised "Band".
  device->set_name("");
  auto p = seen();
  ASSERT_TRUE(run(p.connect()).has_value());
  EXPECT_EQ(p.properties().local_name, "Band");
}

TEST_F(Connection, AlreadyLinkedDeviceIsNotQueriedAndReconnectReplacesTheConnection) {
  auto p = seen();
  device->set_linked(true);  // another application holds the link
  // Were the services queried, this would fail the connect.
  device->set_fault(sim_platform::Operation::ServicesUncached,
                    {.status = sim_platform::GattCommunicationStatus::Unreachable});
  // Each of the two connects announces DeviceConnected; both events are read below.
  ASSERT_TRUE(run(p.connect()).has_value());
  ASSERT_TRUE(run(p.connect()).has_value());
  next_event<event::DeviceConnected>();
  next_event<event::DeviceConnected>();
  // The first connection's handlers went with it: one link loss, one report.
  device->drop_link();
  EXPECT_EQ(next_event<event::DeviceDisconnected>().id, kId);
  // Turning the radio off must yield a StateUpdate as the very next event, showing link loss
  // produced one DeviceDisconnected and none from the replaced connection.
  platform.set_radio_state(0, sim_platform::RadioState::Off);
  auto e = next<CentralEvent>(*events);
  EXPECT_TRUE(std::holds_alternative<event::StateUpdate>(*e)) << debug(*e);
}

TEST_F(Connection, FailuresLeaveThePeripheralAsItWas) {
  using S = sim_platform::GattCommunicationStatus;
  using O = sim_platform::Operation;
  struct Case {
    O operation;
    sim_platform::Fault fault;
    const char* display;
  };
  // Each case fails a different connect step: finding the device, opening its session, or querying
  // services; service statuses map as in gattcomm_to_result, so the unknown status 7 gives the
  // generic communication error.
  const Case cases[] = {
      {O::FromAddress, {.call_error = kFailure}, "Device not found"},
      {O::FromAddress, {.error = kFailure}, "Device not found"},
      {O::SessionFromId, {.error = kFailure}, "Device not found"},
      {O::ServicesUncached, {.status = S::Unreachable}, "Not connected"},
      {O::ServicesUncached, {.status = S::AccessDenied}, "Permission denied"},
      {O::ServicesUncached,
       {.status = S::ProtocolError},
       "The operation is not supported: ProtocolError"},
      {O::ServicesUncached, {.status = static_cast<S>(7)}, "Communication Error:"},
      {O::ServicesUncached,
       {.error = kFailure},
       "Error { code: HRESULT(0x80004005), message: \"Unspecified error\" }"},
  };
  auto p = seen();
  for (const auto& c : cases) {
    // Scripted failures persist until cleared, so each case starts from a clean device.
    device->clear_faults();
    device->set_fault(c.operation, c.fault);
    auto r = run(p.connect());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_FALSE(p.is_connected());
    // local_name keeps the advertised value because a failed connect must not apply the platform
    // name.
    EXPECT_EQ(p.properties().local_name, "Band");
    EXPECT_FALSE(device->linked()) << "the failed connection's device must be closed";
  }
  // A peripheral the platform does not know.
  Peripheral stranger(adapter->manager(), BDAddr{{1, 2, 3, 4, 5, 6}}, platform.statics(), timing);
  EXPECT_EQ(run(stranger.connect()).error().kind(), Error::Kind::DeviceNotFound);
  // BrEdr is refused with NotSupported, while Auto below connects.
  EXPECT_EQ(run(p.connect_with_transport(GattTransport::BrEdr)).error().display(),
            "The operation is not supported: GATT over BR/EDR is not supported by this platform");
  // Nothing was connected, so nothing was announced.
  device->clear_faults();
  ASSERT_TRUE(run(p.connect_with_transport(GattTransport::Auto)).has_value());
  auto e = next<CentralEvent>(*events);
  // Skips earlier events up to DeviceConnected; none of the failed attempts may have produced a
  // DeviceDisconnected.
  while (!std::holds_alternative<event::DeviceConnected>(*e)) {
    EXPECT_FALSE(std::holds_alternative<event::DeviceDisconnected>(*e)) << debug(*e);
    e = next<CentralEvent>(*events);
  }
}

TEST_F(Connection, LinkLossReportsOnceAndDropsThePeripheralFromTheMap) {
  auto p = seen();
  ASSERT_TRUE(run(p.connect()).has_value());
  device->drop_link();
  EXPECT_EQ(next_event<event::DeviceDisconnected>().id, kId);
  EXPECT_FALSE(p.is_connected());
  // Link loss removes the peripheral from the adapter's map, though the held handle p still
  // answers.
  EXPECT_EQ(run(adapter->peripheral(kId)).error().kind(), Error::Kind::DeviceNotFound);
  EXPECT_EQ(p.properties().local_name, "Solvane-Band") << "a held handle still works";
  // The connection stays until the next disconnect; the platform brings the
  // link back on the next operation, which reports it connected again.
  ASSERT_TRUE(run(p.discover_services()).has_value());
  ASSERT_TRUE(run(p.read(characteristic(kService, kReadOnly))).has_value());
  // The reconnection is reported asynchronously, so the test waits for it before disconnecting.
  wait_until([&] { return p.is_connected(); });
  ASSERT_TRUE(run(p.disconnect()).has_value());
  EXPECT_EQ(next_event<event::DeviceDisconnected>().id, kId);
}

TEST_F(Connection, DisconnectEndsSubscriptionsAndReportsEachTime) {
  auto p = ready();
  ASSERT_TRUE(run(p.subscribe(characteristic(kService, kNotify))).has_value());
  EXPECT_EQ(device->value_changed_handlers(guid(kNotify)), 1u);
  ASSERT_TRUE(run(p.disconnect()).has_value());
  // Disconnect clears the discovered characteristics and removes the value-changed handler.
  EXPECT_TRUE(p.characteristics().empty());
  EXPECT_EQ(device->value_changed_handlers(guid(kNotify)), 0u);
  EXPECT_FALSE(p.is_connected());
  EXPECT_FALSE(device->linked()) << "no object holds the device any more";
  // A second disconnect on an already disconnected peripheral still succeeds and still reports,
  // hence two DeviceDisconnected events.
  ASSERT_TRUE(run(p.disconnect()).has_value());
  next_event<event::DeviceDisconnected>();
  next_event<event::DeviceDisconnected>();
  EXPECT_EQ(run(p.discover_services()).error().kind(), Error::Kind::NotConnected);
}

// Dropping the last handle of a peripheral while its handlers are registered
// must leave the handlers harmless.
TEST_F(Connection, HandlersOutliveNothing) {
  {
    // The handle is destroyed at the end of this block, before the device raises any event.
    auto p = seen();
    ASSERT_TRUE(run(p.connect()).has_value());
    ASSERT_TRUE(run(p.disconnect()).has_value());
  }
  // Link loss, size change and radio state events then fire with no peripheral left; the
  // StateUpdate arriving shows the platform kept delivering events.
  device->set_linked(true);
  device->drop_link();
  device->set_max_pdu_size(100);
  platform.set_radio_state(0, sim_platform::RadioState::On);
  next_event<event::StateUpdate>();
}

}  // namespace
}  // namespace solvane::gattway::testing
