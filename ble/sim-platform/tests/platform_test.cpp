/*
 * Tests the simulated Bluetooth LE platform from both sides. A Rig registers one simulated device
 * and walks the GATT objects down to its only characteristic. The tests then steer the device
 * through its control side (faults, holds, pairing demand, notifications, link drops, link pacing)
 * and check what the client-side async operations report. `wait` turns each completion callback
 * into a future with a 20-second limit. The LinkPacing tests first check the `link_floor` and
 * `LinkSchedule` arithmetic on its own, then check that a paced device never completes a write or
 * notification earlier than that model and delivers items in the order the link took them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "solvane/sim_platform/control.hpp"

namespace solvane::sim_platform {
namespace {

using namespace std::chrono_literals;

// The service and characteristic ids differ only in their second field; `kChar` is also the key
// that `notify`, `cccd` and `value_changed_handlers` take on the device side.
const Guid kService{0x4DE5A20C, 1, 0xAE19, {0xBF, 0x63, 2, 0x42, 0xAC, 0x13, 0, 2}};
const Guid kChar{0x4DE5A20C, 2, 0xAE19, {0xBF, 0x63, 2, 0x42, 0xAC, 0x13, 0, 2}};

// Waits for an operation's outcome.
template <class T>
Result<T> wait(const Result<AsyncOperation<T>>& op) {
  EXPECT_TRUE(op.has_value());
  // The promise sits in a shared_ptr so the completion handler that captures it stays copyable
  // even though std::promise is move-only.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  op->completed([promise](Result<T> r) { promise->set_value(std::move(r)); });
  // An operation that never completes is reported as a failed expectation after 20 s; `get` still
  // waits for the value.
  EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
  return future.get();
}

// Every test builds its own Rig, so faults, pairing demand and pacing never carry over between
// tests; the characteristic's initial value is the single byte 9 that the first test reads back.
struct Rig {
  Platform platform;
  std::shared_ptr<SimDevice> device =
      platform.add_device({.address = 0x0A1B2C3D4E5F,
                           .name = "Band",
                           .services = {{kService, {{kChar, 0x1A, {}, {9}}}}}});

  // Uses Cached mode at every step, so reaching the characteristic does not bring the link up (the
  // link test relies on this); index 0 is taken because the rig defines exactly one service and
  // one characteristic.
  std::shared_ptr<GattCharacteristic> characteristic() {
    auto device_object =
        *wait(platform.statics().device_from_bluetooth_address_async(0x0A1B2C3D4E5F));
    auto services = *wait(device_object->get_gatt_services_async(BluetoothCacheMode::Cached));
    auto service = (*services->services())[0];
    auto chars = *wait(service->get_characteristics_async(BluetoothCacheMode::Cached));
    // Keeps the device object alive after this returns, since the link follows open device
    // objects, and gives tests access to pairing and connection-status events.
    keep = device_object;
    return (*chars->characteristics())[0];
  }
  std::shared_ptr<BluetoothLEDevice> keep;
};

TEST(SimPlatform, FaultsApplyTheirNumberOfTimesThenTheDeviceAnswers) {
  Rig rig;
  auto c = rig.characteristic();
  // A fault with `.times = 1` applies to exactly one read; the next read reaches the device and
  // returns its stored value.
  rig.device->set_fault(Operation::Read,
                        {.status = GattCommunicationStatus::AccessDenied, .times = 1});
  EXPECT_EQ(*(*wait(c->read_value_async(BluetoothCacheMode::Uncached)))->status(),
            GattCommunicationStatus::AccessDenied);
  auto ok = *wait(c->read_value_async(BluetoothCacheMode::Uncached));
  EXPECT_EQ(*ok->status(), GattCommunicationStatus::Success);
  auto reader = *DataReader::from_buffer(*ok->value());
  std::uint8_t byte = 0;
  ASSERT_TRUE(reader.read_bytes({&byte, 1}).has_value());
  EXPECT_EQ(byte, 9);
  // The stored value is one byte long, so a second one-byte read runs past the end.
  EXPECT_FALSE(reader.read_bytes({&byte, 1}).has_value()) << "reading past the end fails";

  // A `call_error` fault fails the call itself, so the error is read from the returned result
  // without waiting for an operation.
  rig.device->set_fault(Operation::Write, {.call_error = PlatformError{1, "no"}, .times = 1});
  EXPECT_EQ(c->write_value_with_option_async(Buffer({1}), GattWriteOption::WriteWithResponse)
                .error()
                .message,
            "no");
}

TEST(SimPlatform, HeldOperationsWaitForReleaseOrLinkLoss) {
  Rig rig;
  auto c = rig.characteristic();
  std::vector<WrittenValue> written;
  rig.device->set_write_handler([&](const WrittenValue& v) { written.push_back(v); });
  // A hold fault with no count keeps every write pending until `release_held` or a link drop.
  rig.device->set_fault(Operation::Write, {.hold = true});
  auto first = c->write_value_with_option_async(Buffer({1}), GattWriteOption::WriteWithoutResponse);
  auto second = c->write_value_with_option_async(Buffer({2}), GattWriteOption::WriteWithResponse);
  EXPECT_EQ(rig.device->held(), 2u);
  rig.device->release_held();
  // Released writes complete in the order they were sent, with each write option passed unchanged
  // to the write handler.
  EXPECT_EQ(*wait(first), GattCommunicationStatus::Success);
  EXPECT_EQ(*wait(second), GattCommunicationStatus::Success);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].value, Bytes{1});
  EXPECT_EQ(written[0].option, GattWriteOption::WriteWithoutResponse);
  EXPECT_EQ(written[1].value, Bytes{2});

  auto lost = c->write_value_with_option_async(Buffer({3}), GattWriteOption::WriteWithResponse);
  // Dropping the link while this write is outstanding fails it with Unreachable, and its value
  // never reaches the write handler.
  rig.device->drop_link();
  EXPECT_EQ(*wait(lost), GattCommunicationStatus::Unreachable);
  EXPECT_EQ(written.size(), 2u);
}

TEST(SimPlatform, PairingDemandAndNotifications) {
  Rig rig;
  auto c = rig.characteristic();
  rig.device->require_pairing(true);
  auto refused =
      wait(c->write_client_characteristic_configuration_descriptor_async(CccdValue::Notify));
  // A pairing demand makes the CCCD write fail as an error result carrying
  // `kInsufficientEncryption`, not as a status inside a successful result.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, kInsufficientEncryption);
  auto info = *rig.keep->device_information();
  auto pairing = *info->pairing();
  EXPECT_FALSE(*pairing->is_paired());
  EXPECT_EQ(*(*wait(pairing->pair_async()))->status(), 0);
  EXPECT_TRUE(*pairing->is_paired());

  std::promise<Bytes> got;
  auto token = c->add_value_changed([&](const auto&, const GattValueChangedEventArgs* args) {
    auto reader = *DataReader::from_buffer(*args->characteristic_value());
    Bytes bytes(reader.unconsumed_buffer_length());
    (void)reader.read_bytes(bytes);
    got.set_value(bytes);
    return Status{};
  });
  ASSERT_TRUE(token.has_value());
  // `notify` returns 0 before the client has written the CCCD and 1 once notifications are
  // enabled.
  EXPECT_EQ(rig.device->notify(kChar, {5}), 0u) << "not enabled by the client yet";
  EXPECT_EQ(*wait(c->write_client_characteristic_configuration_descriptor_async(CccdValue::Notify)),
            GattCommunicationStatus::Success);
  EXPECT_EQ(rig.device->cccd(kChar), 1);
  EXPECT_EQ(rig.device->notify(kChar, {5, 6}), 1u);
  // Blocks until the value-changed handler has run, since delivery can happen on another thread.
  EXPECT_EQ(got.get_future().get(), (Bytes{5, 6}));
  ASSERT_TRUE(c->remove_value_changed(*token).has_value());
  EXPECT_EQ(rig.device->value_changed_handlers(kChar), 0u);
}

TEST(SimPlatform, LinkFollowsTheDeviceObjects) {
  Rig rig;
  auto c = rig.characteristic();
  // Only the uncached read on the next line brings the link up.
  EXPECT_FALSE(rig.device->linked()) << "cached queries do not connect";
  (void)wait(c->read_value_async(BluetoothCacheMode::Uncached));
  EXPECT_TRUE(rig.device->linked());
  std::promise<ConnectionStatus> reported;
  std::once_flag once;
  ASSERT_TRUE(rig.keep
                  ->add_connection_status_changed([&](const auto& sender) {
                    // call_once guards the promise, because a second `set_value` would throw if
                    // the handler fires more than once.
                    std::call_once(once, [&] { reported.set_value(*sender->connection_status()); });
                    return Status{};
                  })
                  .has_value());
  rig.device->drop_link();
  EXPECT_EQ(reported.get_future().get(), ConnectionStatus::Disconnected);
  (void)wait(c->read_value_async(BluetoothCacheMode::Uncached));
  EXPECT_TRUE(rig.device->linked());
  // Closing the only device object ends the link.
  ASSERT_TRUE(rig.keep->close().has_value());
  EXPECT_FALSE(rig.device->linked()) << "no object holds the device";
  // An address with no registered device completes successfully with a null device, not with an
  // error.
  EXPECT_EQ(*wait(rig.platform.statics().device_from_bluetooth_address_async(1)), nullptr);
}

using std::chrono::steady_clock;
// Trace items as `link_trace` records them: a kind and a byte count.
constexpr LinkItem write_of(std::size_t n) { return {LinkItemKind::Write, n}; }
constexpr LinkItem note_of(std::size_t n) { return {LinkItemKind::Notification, n}; }

TEST(LinkPacing, FloorFollowsTheConnectionGrid) {
  struct Case {
    const char* what;
    LinkPacing pacing;
    std::vector<LinkItem> trace;
    std::chrono::nanoseconds floor;
  };
  const LinkPacing kilo{1000, 10ms};  // a byte a millisecond, an event every 10 ms
  // Each item completes at a grid event once its bytes are on air. For example, 514 bytes at 20000
  // B/s take 25.7 ms and finish at the 30 ms event; the second value follows, ends at 55.7 ms and
  // completes at 60 ms.
  const Case cases[] = {
      {"nothing", kilo, {}, 0ms},
      {"an empty write still needs the next event", kilo, {write_of(0)}, 10ms},
      {"done within the first interval", kilo, {write_of(5)}, 10ms},
      {"ending on an event completes at it", kilo, {write_of(10)}, 10ms},
      {"one byte past an event waits for the next", kilo, {write_of(11)}, 20ms},
      {"a notification after a write", kilo, {write_of(25), note_of(5)}, 40ms},
      {"writes back to back", kilo, {write_of(100), write_of(100), write_of(100)}, 300ms},
      {"7.5 ms events, values of 514 bytes", {20000, 7500us}, {write_of(514), write_of(514)}, 60ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(link_floor(c.trace, c.pacing), c.floor);
  }
}

TEST(LinkPacing, AnItemSentWhileTheLinkIsBusyQueuesBehind) {
  LinkSchedule link({1000, 10ms});
  EXPECT_EQ(link.take(100, 3ms), 110ms) << "taken at the event at 10 ms";
  EXPECT_EQ(link.take(10, 50ms), 120ms) << "taken when the link is free at 110 ms";
  EXPECT_EQ(link.take(1, 500ms), 510ms) << "an idle link takes it at once";
  // 3 bytes take 3 ms at 1000 B/s, which still fits before the event at 520 ms.
  EXPECT_EQ(link.take(3, 510500us), 520ms)
      << "sent just after the event that completed the last item: that interval's budget";
  // 528 + 3 = 531 ms, past the event at 530 ms, so the item completes at 540 ms.
  EXPECT_EQ(link.take(3, 528ms), 540ms) << "host time that pushes the bytes past an event";

  // A zero, negative or NaN rate and a zero interval are each refused by the schedule's
  // constructor.
  for (const LinkPacing bad :
       {LinkPacing{0, 10ms}, LinkPacing{-1, 10ms}, LinkPacing{NAN, 10ms}, LinkPacing{1000, 0ms}}) {
    EXPECT_THROW(LinkSchedule{bad}, std::invalid_argument);
  }
  Rig rig;
  EXPECT_THROW(rig.device->set_link_pacing({-5, 10ms}), std::invalid_argument);
  // The device accepts {0, 0 ms} to switch pacing off, even though `LinkSchedule` refuses that
  // same value.
  EXPECT_NO_THROW(rig.device->set_link_pacing({0, 0ms})) << "unpaced";
}

// A paced link must never beat the model: each write and notification ends
// no earlier than its share of the floor, the device sees a write only when
// it completes, and everything arrives in the order the link took it.
TEST(LinkPacing, PacedWritesAndNotificationsTakeAtLeastTheModelsTime) {
  Rig rig;
  auto c = rig.characteristic();
  ASSERT_EQ(*wait(c->write_client_characteristic_configuration_descriptor_async(CccdValue::Notify)),
            GattCommunicationStatus::Success);
  // Handlers fire on platform threads, so the timestamped events are appended under a mutex and
  // waited on through the condition variable.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, steady_clock::time_point>> events;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    events.emplace_back(std::move(what), steady_clock::now());
    arrived.notify_all();
  };
  rig.device->set_write_handler(
      [&](const WrittenValue& v) { note("write " + std::to_string(v.value.size())); });
  ASSERT_TRUE(c->add_value_changed([&](const auto&, const GattValueChangedEventArgs* args) {
                 auto reader = *DataReader::from_buffer(*args->characteristic_value());
                 note("notification " + std::to_string(reader.unconsumed_buffer_length()));
                 return Status{};
               }).has_value());
  EXPECT_TRUE(rig.device->link_trace().empty()) << "nothing is traced while unpaced";

  const LinkPacing pacing{1000, 20ms};
  const auto begin = steady_clock::now();  // no later than the grid's origin
  rig.device->set_link_pacing(pacing);
  for (int k = 1; k <= 3; ++k) {
    ASSERT_EQ(*wait(c->write_value_with_option_async(Buffer(Bytes(50, 1)),
                                                     GattWriteOption::WriteWithResponse)),
              GattCommunicationStatus::Success);
    // 50 ms on air each, completed at the third event after its take.
    EXPECT_GE(steady_clock::now() - begin, k * 60ms);
  }
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_GE(events[0].second - begin, 60ms) << "the device sees the value at completion";
  }
  // Two notifications and a write sent together: each waits its turn.
  EXPECT_EQ(rig.device->notify(kChar, Bytes(30, 2)), 1u);
  auto pending =
      c->write_value_with_option_async(Buffer(Bytes(5, 3)), GattWriteOption::WriteWithResponse);
  EXPECT_EQ(rig.device->notify(kChar, Bytes(1, 4)), 1u);
  ASSERT_EQ(*wait(pending), GattCommunicationStatus::Success);
  const auto trace = rig.device->link_trace();
  ASSERT_EQ(trace.size(), 6u);
  // Only the first four items are compared directly; the order of the 5-byte write and the 1-byte
  // notification is checked against the delivery order below.
  EXPECT_EQ(std::vector<LinkItem>(trace.begin(), trace.begin() + 4),
            (std::vector<LinkItem>{write_of(50), write_of(50), write_of(50), note_of(30)}));
  {
    std::unique_lock lock(mutex);
    // The notifications can arrive after the pending write has completed, so all six events are
    // awaited before comparing.
    ASSERT_TRUE(arrived.wait_for(lock, 20s, [&] { return events.size() == 6u; }));
    for (std::size_t i = 3; i < 6; ++i) {
      const bool write = trace[i].kind == LinkItemKind::Write;
      EXPECT_EQ(events[i].first,
                (write ? "write " : "notification ") + std::to_string(trace[i].bytes))
          << "delivered in the order the link took them";
    }
    // 30 bytes behind nothing, then 5 and 1 byte behind it: the last item
    // arrives no earlier than the floor of the whole trace from the grid's
    // origin.
    EXPECT_GE(events[5].second - begin, link_floor(trace, pacing));
  }

  rig.device->clear_link_trace();
  // Default pacing switches pacing off again, and from then on writes add nothing to the trace.
  rig.device->set_link_pacing({});
  ASSERT_EQ(
      *wait(c->write_value_with_option_async(Buffer({1}), GattWriteOption::WriteWithResponse)),
      GattCommunicationStatus::Success);
  EXPECT_TRUE(rig.device->link_trace().empty());
}

// A write waiting for its connection event when the link drops must fail
// as any operation in flight does, and a waiting notification is lost.
TEST(LinkPacing, LinkLossEndsWhatWaitsForTheLink) {
  Rig rig;
  auto c = rig.characteristic();
  ASSERT_EQ(*wait(c->write_client_characteristic_configuration_descriptor_async(CccdValue::Notify)),
            GattCommunicationStatus::Success);
  // Atomics, because the handlers run on platform threads while the test thread reads the counts.
  std::atomic<int> written{0}, notified{0};
  rig.device->set_write_handler([&](const WrittenValue&) { ++written; });
  ASSERT_TRUE(c->add_value_changed([&](const auto&, const GattValueChangedEventArgs*) {
                 ++notified;
                 return Status{};
               }).has_value());
  rig.device->set_link_pacing({100, 50ms});  // 50 bytes: half a second on air
  auto lost =
      c->write_value_with_option_async(Buffer(Bytes(50, 0)), GattWriteOption::WriteWithResponse);
  // Once the write holds the link, a notification queues behind it.
  while (rig.device->link_trace().empty()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rig.device->notify(kChar, {7}), 1u);
  // 100 ms into the write's 500 ms on air, so the link drops while the write is in flight and the
  // notification is still queued.
  std::this_thread::sleep_for(100ms);
  rig.device->drop_link();
  EXPECT_EQ(*wait(lost), GattCommunicationStatus::Unreachable);
  // Waits well past the point where the write would have completed, so a late delivery of either
  // item would still be counted.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(notified, 0);
}

}  // namespace
}  // namespace solvane::sim_platform
