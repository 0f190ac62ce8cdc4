/*
 * Exercises GATT operations of a connected peripheral against the scripted device from the shared
 * fixture: reads, writes, lookups of unknown services or characteristics, subscriptions and
 * notification delivery. Failures are scripted per Operation with set_fault, and require_pairing
 * and set_pairing_result script the device's encryption demands. Together these check the
 * automatic pair-and-repeat path, that it pairs only once, and the log lines it leaves. Most tests
 * start from ready(), so connect and discovery have already succeeded. Writes records writes on
 * the platform thread so the test thread can read them under a lock.
 */
#include "fixture.hpp"

namespace solvane::gattway::testing {
namespace {

using S = sim_platform::GattCommunicationStatus;
using O = sim_platform::Operation;
using Gatt = BackendTest;

// Platform error used both as a call error and as a completion error below; its display shows code
// 0x8065000F, which types_test shows needs_pairing accepts even with an empty message, so
// operations failing with it take the pairing path.
const sim_platform::PlatformError kEncryption{sim_platform::kInsufficientEncryption,
                                              "Insufficient Encryption"};

// Collects every written value on the platform thread.
struct Writes {
  // Guards values: the handler runs on a platform thread while get() is called from the test
  // thread.
  std::mutex mutex;
  std::vector<sim_platform::WrittenValue> values;
  // The returned callable captures this, so it is only valid while this Writes object lives; each
  // test keeps it on the stack for the whole body.
  std::function<void(const sim_platform::WrittenValue&)> handler() {
    return [this](const sim_platform::WrittenValue& v) {
      std::lock_guard lock(mutex);
      values.push_back(v);
    };
  }
  // Returns a copy taken under the lock, so callers can inspect it without racing later writes.
  std::vector<sim_platform::WrittenValue> get() {
    std::lock_guard lock(mutex);
    return values;
  }
};

// Reads return the device's stored bytes, including an empty value, both write types reach the
// device with their option, and every lookup miss fails as NotSupported without reaching the
// device.
TEST_F(Gatt, ReadWriteAndLookupFailures) {
  auto p = ready();
  Writes writes;
  device->set_write_handler(writes.handler());
  EXPECT_EQ(run(p.read(characteristic(kService, kReadOnly))), (Bytes{1, 2, 3}));
  // An empty stored value must read back as an empty Bytes, not as a failure.
  device->set_value(guid(kReadOnly), {});
  EXPECT_EQ(run(p.read(characteristic(kService, kReadOnly))), Bytes{});
  ASSERT_TRUE(run(p.write(characteristic(kService, kWrite), {0x51, 0x52}, WriteType::WithResponse))
                  .has_value());
  ASSERT_TRUE(
      run(p.write(characteristic(kService, kWrite), {}, WriteType::WithoutResponse)).has_value());
  // run waits for each write to finish, so exactly two values are expected here, in call order.
  const auto got = writes.get();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].value, (Bytes{0x51, 0x52}));
  EXPECT_EQ(got[0].characteristic, guid(kWrite));
  EXPECT_EQ(got[0].service, guid(kService));
  EXPECT_EQ(got[0].option, sim_platform::GattWriteOption::WriteWithResponse);
  EXPECT_EQ(got[1].option, sim_platform::GattWriteOption::WriteWithoutResponse);

  // 0xFFF0 is absent from device_spec, so it misses both as a service and as a characteristic.
  const Uuid unknown = Uuid::from_short(0xFFF0);
  struct Case {
    Result<void> result;
    const char* display;
  };
  // Reduces a read's Result to Result<void> so read failures fit the same Case table as writes and
  // subscribes.
  auto read_only = [&](const Characteristic& c) -> Result<void> {
    auto r = run(p.read(c));
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // Each case misses at one level: an unknown service, or a known service without that
  // characteristic; kWrite under the battery service is such a miss because that service holds
  // only the level characteristic. The text names the failed lookup and the operation.
  const Case cases[] = {
      {run(p.write(characteristic(unknown, kWrite), {1}, WriteType::WithResponse)),
       "The operation is not supported: Service not found for write"},
      {read_only(characteristic(kService, unknown)),
       "The operation is not supported: Characteristic not found for read"},
      {read_only(characteristic(unknown, kReadOnly)),
       "The operation is not supported: Service not found for read"},
      {run(p.write(characteristic(kBatteryService, kWrite), {1}, WriteType::WithResponse)),
       "The operation is not supported: Characteristic not found for write"},
      {run(p.subscribe(characteristic(unknown, kNotify))),
       "The operation is not supported: Service not found for subscribe"},
      {run(p.subscribe(characteristic(kService, unknown))),
       "The operation is not supported: Characteristic not found for subscribe"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().kind(), Error::Kind::NotSupported);
    EXPECT_EQ(c.result.error().display(), c.display);
  }
  // None of the failed writes reached the device.
  EXPECT_EQ(writes.get().size(), 2u);
}

// Communication-status failures, a call that fails to start, and a failed descriptor write all
// return directly; none starts pairing, as the final pair_requests check confirms.
TEST_F(Gatt, StatusAndPlatformFailuresAreNotRetried) {
  auto p = ready();
  // times = 1 limits the scripted failure to one call, so later operations in this test are
  // unaffected.
  device->set_fault(O::Write, {.status = S::Unreachable, .times = 1});
  auto w = run(p.write(characteristic(kService, kWrite), {1}, WriteType::WithResponse));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().display(), "Windows UWP threw error on write: GattCommunicationStatus(1)");

  device->set_fault(O::Read, {.status = S::AccessDenied, .times = 1});
  auto r = run(p.read(characteristic(kService, kReadOnly)));
  ASSERT_FALSE(r.has_value());
  // Only the prefix is checked because the read-result text embeds a hexadecimal value that is not
  // fixed.
  EXPECT_TRUE(r.error().display().starts_with(
      "Windows UWP threw error on read: GattReadResult(IUnknown(0x"));

  // A call that cannot start is returned at once, even when it asks for pairing.
  device->set_fault(O::Write, {.call_error = kEncryption, .times = 1});
  w = run(p.write(characteristic(kService, kWrite), {1}, WriteType::WithResponse));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().display(),
            "Error { code: HRESULT(0x8065000F), message: \"Insufficient Encryption\" }");

  // WriteCccd fails the subscribe's configuration-descriptor write; ProtocolError shows as status
  // 2 in the text.
  device->set_fault(O::WriteCccd, {.status = S::ProtocolError, .times = 1});
  auto s = run(p.subscribe(characteristic(kService, kNotify)));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().display(),
            "Windows UWP threw error on subscribe: GattCommunicationStatus(2)");
  EXPECT_EQ(device->pair_requests(), 0);
}

// With require_pairing the first write is refused for lack of encryption; the backend pairs once,
// repeats the write, and later operations find the device paired, so pair_requests stays at 1.
TEST_F(Gatt, EncryptedDeviceIsPairedOnceAndTheOperationRepeated) {
  auto p = ready();
  device->require_pairing(true);
  Writes writes;
  device->set_write_handler(writes.handler());
  ASSERT_TRUE(
      run(p.write(characteristic(kService, kWrite), {7, 8}, WriteType::WithResponse)).has_value());
  EXPECT_TRUE(device->paired());
  EXPECT_EQ(device->pair_requests(), 1);
  // Only one value reached the handler: the refused first attempt recorded nothing.
  ASSERT_EQ(writes.get().size(), 1u);
  EXPECT_EQ(writes.get()[0].value, (Bytes{7, 8}));
  auto& logs = LogCapture::instance();
  // find matches by prefix, so each log line is checked to appear exactly once.
  EXPECT_EQ(logs.find(log::Level::Info, "Device is not paired. Initiating pairing...").size(), 1u);
  EXPECT_EQ(
      logs.find(log::Level::Info, "Pairing completed with status: DevicePairingResultStatus(0)")
          .size(),
      1u);
  // Paired now: later operations go straight through.
  EXPECT_EQ(run(p.read(characteristic(kService, kReadOnly))), (Bytes{1, 2, 3}));
  ASSERT_TRUE(run(p.subscribe(characteristic(kService, kNotify))).has_value());
  EXPECT_EQ(device->pair_requests(), 1);
}

TEST_F(Gatt, SubscribeAndReadPairToo) {
  auto p = ready();
  device->require_pairing(true);
  device->set_pairing_result(3);  // AlreadyPaired is accepted
  ASSERT_TRUE(run(p.subscribe(characteristic(kService, kNotify))).has_value());
  // A notify-only characteristic gets configuration value 1.
  EXPECT_EQ(device->cccd(guid(kNotify)), 1);
  EXPECT_EQ(device->pair_requests(), 1);
  EXPECT_EQ(device->value_changed_handlers(guid(kNotify)), 1u) << "the handler is added once";
  // Clearing the paired flag makes the next read need pairing again, so reads also go through
  // pair-and-repeat and pair_requests rises to 2.
  device->set_paired(false);
  EXPECT_EQ(run(p.read(characteristic(kService, kReadOnly))), (Bytes{1, 2, 3}));
  EXPECT_EQ(device->pair_requests(), 2);
}

// The read fails with the encryption error on every attempt since no times limit is set; the
// backend must pair once, repeat once, and return the repeat's error instead of looping.
TEST_F(Gatt, FailureAfterPairingIsReturnedWithoutPairingAgain) {
  auto p = ready();
  device->set_fault(O::Read, {.error = kEncryption});
  auto r = run(p.read(characteristic(kService, kReadOnly)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "Error { code: HRESULT(0x8065000F), message: \"Insufficient Encryption\" }");
  // One pairing, one repetition, and the repetition's failure stands.
  EXPECT_EQ(device->pair_requests(), 1);
  // Pairing itself succeeded; only the repeated read failed.
  EXPECT_TRUE(device->paired());
}

// When pairing fails, the caller sees the operation's own encryption error, and the pairing
// failure reaches only the Warn log.
TEST_F(Gatt, FailedPairingReturnsTheOperationsOwnFailure) {
  auto p = ready();
  device->require_pairing(true);
  // A pairing result status the backend does not accept, so pairing is reported as failed.
  device->set_pairing_result(19);
  auto w = run(p.write(characteristic(kService, kWrite), {1}, WriteType::WithResponse));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(
      w.error().display(),
      "Error { code: HRESULT(0x8065000F), message: \"The attribute requires encryption before "
      "it can be read or written.\" }");
  // The Warn line carries the pairing error's debug text nested inside the Other variant.
  EXPECT_EQ(LogCapture::instance().find(log::Level::Warn, "Auto-pairing failed during write: "),
            std::vector<std::string>{"Auto-pairing failed during write: Other(\"Pairing failed: "
                                     "DevicePairingResultStatus(19)\")"});
  EXPECT_EQ(device->pair_requests(), 1);

  // Now pairing fails in its asynchronous completion rather than through its result status, which
  // yields the "PairAsync operation failed" text.
  device->set_fault(
      O::Pair, {.error = sim_platform::PlatformError{static_cast<std::int32_t>(0x80070490), ""}});
  auto s = run(p.subscribe(characteristic(kService, kNotify)));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(LogCapture::instance().find(log::Level::Warn, "Auto-pairing failed during subscribe: "),
            std::vector<std::string>{
                "Auto-pairing failed during subscribe: Other(\"PairAsync operation failed: Error { "
                "code: HRESULT(0x80070490), message: \\\"\\\" }\")"});
}

// Explicit pair(): refused while not connected, a rejected status, a first success, a second call
// stopped by the already-paired check so only two requests reach the device, and a call that fails
// to start.
TEST_F(Gatt, PeripheralPair) {
  auto p = seen();
  EXPECT_EQ(run(p.pair()).error().kind(), Error::Kind::NotConnected);
  ASSERT_TRUE(run(p.connect()).has_value());
  device->set_pairing_result(19);
  auto failed = run(p.pair());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Pairing failed: DevicePairingResultStatus(19)");
  device->set_pairing_result(0);
  ASSERT_TRUE(run(p.pair()).has_value());
  // The device is paired now, so this call logs "Device is already paired." and sends no request.
  ASSERT_TRUE(run(p.pair()).has_value());
  EXPECT_EQ(device->pair_requests(), 2);
  EXPECT_EQ(LogCapture::instance().find(log::Level::Info, "Device is already paired.").size(), 1u);
  // Unpairing lets the next pair() reach the platform, where the call itself fails before
  // starting.
  device->set_paired(false);
  device->set_fault(O::Pair, {.call_error = sim_platform::PlatformError{
                                  static_cast<std::int32_t>(0x80004005), "no"}});
  EXPECT_EQ(run(p.pair()).error().display(),
            "PairAsync call failed: Error { code: HRESULT(0x80004005), message: \"no\" }");
}

TEST_F(Gatt, SubscriptionWritesTheConfigurationThePropertiesAllow) {
  auto p = ready();
  ASSERT_TRUE(run(p.subscribe(characteristic(kService, kIndicate))).has_value());
  EXPECT_EQ(device->cccd(guid(kIndicate)), 2) << "indicate wins over notify";
  ASSERT_TRUE(run(p.subscribe(characteristic(kService, kNotify))).has_value());
  EXPECT_EQ(device->cccd(guid(kNotify)), 1);
  // kReadOnly has only READ, so neither configuration bit is allowed and subscribe is refused.
  auto refused = run(p.subscribe(characteristic(kService, kReadOnly)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "The operation is not supported: Can not subscribe to attribute");
  EXPECT_EQ(device->value_changed_handlers(guid(kReadOnly)), 1u) << "the handler stays registered";
  EXPECT_EQ(device->cccd(guid(kReadOnly)), 0);
}

TEST_F(Gatt, NotificationsReachEveryReceiverOnceEach) {
  auto p = ready();
  device->notify(guid(kNotify), {1});  // not enabled yet: the device sends nothing
  // The receiver exists before subscribing, so it sees every value delivered after the subscribe.
  auto stream = p.notifications();
  ASSERT_TRUE(run(p.subscribe(characteristic(kService, kNotify))).has_value());
  // A second subscription must not register a second handler.
  ASSERT_TRUE(run(p.subscribe(characteristic(kService, kNotify))).has_value());
  EXPECT_EQ(device->value_changed_handlers(guid(kNotify)), 1u);
  // Each notify reaches one handler, so no value is delivered twice.
  EXPECT_EQ(device->notify(guid(kNotify), {0xAA, 0xBB}), 1u);
  // An empty notification is delivered as an empty value, not dropped.
  EXPECT_EQ(device->notify(guid(kNotify), {}), 1u);
  EXPECT_EQ(next<ValueNotification>(stream), (ValueNotification{kNotify, kService, {0xAA, 0xBB}}));
  EXPECT_EQ(next<ValueNotification>(stream), (ValueNotification{kNotify, kService, {}}));
  EXPECT_FALSE(try_next(stream)) << "each value once";

  // A characteristic in another service feeds the same stream, tagged with its own uuid and
  // service.
  ASSERT_TRUE(run(p.subscribe(characteristic(kBatteryService, kBatteryLevel))).has_value());
  device->notify(guid(kBatteryLevel), {55});
  EXPECT_EQ(next<ValueNotification>(stream),
            (ValueNotification{kBatteryLevel, kBatteryService, {55}}));
}

// Twenty values into a channel that holds sixteen: a receiver that read nothing loses the oldest
// four and then gets 4 through 19.
TEST_F(Gatt, ReceiverThatReadsNothingDuringABurstGetsTheLatestSixteen) {
  auto p = ready();
  auto idle = p.notifications();
  auto reader = p.notifications();
  ASSERT_TRUE(run(p.subscribe(characteristic(kService, kNotify))).has_value());
  for (std::uint8_t i = 0; i < 20; ++i) device->notify(guid(kNotify), {i});
  // The reader never lags by more than the burst; once it has the last
  // value, every value has reached the channel.
  std::optional<ValueNotification> v;
  do {
    v = next<ValueNotification>(reader);
  } while (v && v->value != Bytes{19});
  std::vector<std::uint8_t> got;
  while (auto n = try_next(idle)) got.push_back(n->value.at(0));
  // 20 sent minus 16 kept means 0 to 3 were overwritten, so front is 4 and back is 19.
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front(), 4);
  EXPECT_EQ(got.back(), 19);
}

// A notification sent while no receiver exists is discarded without a log record, and a later
// receiver does not see it.
TEST_F(Gatt, NotificationWithNoReceiverIsDropped) {
  auto p = ready();
  ASSERT_TRUE(run(p.subscribe(characteristic(kService, kNotify))).has_value());
  LogCapture::instance().clear();
  device->notify(guid(kNotify), {1});
  // The device's events are delivered in order: once the new PDU size has
  // arrived, so has the value sent before it.
  device->set_max_pdu_size(100);
  // Waiting for the new size makes sure the earlier value was processed before any receiver
  // exists.
  wait_until([&] { return p.mtu() == 100; });
  auto stream = p.notifications();
  device->notify(guid(kNotify), {2});
  // The first value this stream sees is 2, so value 1 was not kept for later receivers.
  EXPECT_EQ(next<ValueNotification>(stream)->value, Bytes{2});
  // The log was cleared after subscribing, so any record here would come from handling the dropped
  // value or the size change.
  EXPECT_TRUE(LogCapture::instance().records().empty());
}

// A write held by the device is outstanding when the link drops; it then completes with the
// Unreachable status and the adapter reports the disconnect.
TEST_F(Gatt, LinkLossDuringAWriteFailsTheWrite) {
  auto p = ready();
  device->set_fault(O::Write, {.hold = true, .times = 1});
  auto write = start(p.write(characteristic(kService, kWrite), {1, 2}, WriteType::WithResponse));
  // Waits until the device is actually holding the write before dropping the link.
  wait_until([&] { return device->held() == 1; });
  device->drop_link();
  // get blocks until the started write finishes.
  auto w = write.get();
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().display(), "Windows UWP threw error on write: GattCommunicationStatus(1)");
  EXPECT_EQ(next_event<event::DeviceDisconnected>().id, p.id());
  EXPECT_FALSE(p.is_connected());
}

}  // namespace
}  // namespace solvane::gattway::testing
