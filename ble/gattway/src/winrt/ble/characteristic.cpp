// Reads, writes and subscriptions on discovered characteristics, with one
// pairing and one repetition when the platform reports missing encryption.
#include <fmt/format.h>

#include "api/debug_text.hpp"
#include "solvane/log/log.hpp"
#include "winrt/peripheral.hpp"

namespace solvane::gattway {
namespace {

// Log target for every message in this file, including the one logged from the platform's
// value-changed callback.
constexpr const char* kTarget = "gattway::winrt::ble::characteristic";

// Finds the platform characteristic by service UUID, then by characteristic UUID, in the map that
// discover_services fills and disconnect empties. Either miss returns not_supported with the
// operation appended, for example "Characteristic not found for write".
Result<std::shared_ptr<platform::GattCharacteristic>> lookup(PeripheralShared& s,
                                                             const Characteristic& c,
                                                             const char* operation) {
  std::lock_guard lock(s.services_mutex);
  auto service = s.services.find(c.service_uuid);
  if (service == s.services.end()) {
    return std::unexpected(Error::not_supported(std::string("Service not found for ") + operation));
  }
  auto ch = service->second.characteristics.find(c.uuid);
  if (ch == service->second.characteristics.end()) {
    return std::unexpected(
        Error::not_supported(std::string("Characteristic not found for ") + operation));
  }
  // A copy of the platform object: no lock of the map is held while waiting.
  return ch->second.characteristic;
}

// The retry rule: on the first failure that asks for pairing, pair and tell
// the caller to repeat; otherwise the failure stands.
asio::awaitable<bool> pair_and_retry(const platform::PlatformError& failure, int& attempt,
                                     std::shared_ptr<platform::GattCharacteristic> c, Timing timing,
                                     const char* operation) {
  // attempt belongs to the caller's loop. It is 0 until pairing has been tried, and it is set to 1
  // before pairing starts. A second failure that asks for pairing, or a failed pairing, therefore
  // ends the caller's loop instead of pairing again.
  if (attempt != 0 || !needs_pairing(failure)) co_return false;
  attempt = 1;
  auto paired = co_await auto_pair_for_characteristic(c, timing);
  if (paired) co_return true;
  SOLVANE_LOG(log::Level::Warn, kTarget, "Auto-pairing failed during {}: {}", operation,
              paired.error().debug());
  co_return false;
}

// s and c are taken by value so that they live in the coroutine frame across each suspension. The
// public read passes only references. The loop runs at most twice, because pair_and_retry returns
// true once per call at most.
asio::awaitable<Result<Bytes>> read_impl(std::shared_ptr<PeripheralShared> s, Characteristic c) {
  auto ch = lookup(*s, c, "read");
  if (!ch) co_return std::unexpected(ch.error());
  int attempt = 0;
  for (;;) {
    auto op = (*ch)->read_value_async(platform::BluetoothCacheMode::Uncached);
    if (!op) co_return std::unexpected(platform_failure(op.error()));
    // A failure here comes from the awaited operation itself, and only this kind of failure is
    // handed to pair_and_retry.
    auto result = co_await await_op(*op);
    if (!result) {
      if (co_await pair_and_retry(result.error(), attempt, *ch, s->timing, "read")) continue;
      co_return std::unexpected(platform_failure(result.error()));
    }
    // A successful await that carries a null result object is reported as the no_object failure.
    if (!*result) co_return std::unexpected(platform_failure(no_object()));
    auto status = (*result)->status();
    if (!status) co_return std::unexpected(platform_failure(status.error()));
    // A result whose status is not Success is never retried. It is reported with the debug text of
    // the whole result object.
    if (*status != platform::GattCommunicationStatus::Success) {
      co_return std::unexpected(Error::other("Windows UWP threw error on read: " +
                                             object_debug("GattReadResult", result->get())));
    }
    auto value = (*result)->value();
    if (!value) co_return std::unexpected(platform_failure(value.error()));
    auto bytes = buffer_to_bytes(*value);
    if (!bytes) co_return std::unexpected(platform_failure(bytes.error()));
    co_return std::move(*bytes);
  }
}

// type chooses the platform option: WithResponse gives WriteWithResponse, and every other value
// gives WriteWithoutResponse.
asio::awaitable<Result<void>> write_impl(std::shared_ptr<PeripheralShared> s, Characteristic c,
                                         Bytes value, WriteType type) {
  auto ch = lookup(*s, c, "write");
  if (!ch) co_return std::unexpected(ch.error());
  const auto option = type == WriteType::WithResponse
                          ? platform::GattWriteOption::WriteWithResponse
                          : platform::GattWriteOption::WriteWithoutResponse;
  int attempt = 0;
  for (;;) {
    // A fresh writer and buffer are built from value on every pass, so a repeat after pairing
    // writes from value again.
    auto writer = platform::DataWriter::create();
    if (!writer) co_return std::unexpected(platform_failure(writer.error()));
    if (auto w = writer->write_bytes(value); !w)
      co_return std::unexpected(platform_failure(w.error()));
    auto buffer = writer->detach_buffer();
    if (!buffer) co_return std::unexpected(platform_failure(buffer.error()));
    auto op = (*ch)->write_value_with_option_async(*buffer, option);
    if (!op) co_return std::unexpected(platform_failure(op.error()));
    auto status = co_await await_op(*op);
    if (!status) {
      if (co_await pair_and_retry(status.error(), attempt, *ch, s->timing, "write")) continue;
      co_return std::unexpected(platform_failure(status.error()));
    }
    if (*status != platform::GattCommunicationStatus::Success) {
      co_return std::unexpected(
          Error::other("Windows UWP threw error on write: " + status_text(*status)));
    }
    co_return Result<void>{};
  }
}

// Each call writes the client configuration descriptor. The value-changed handler, however, is
// registered only on the first call for a characteristic.
asio::awaitable<Result<void>> subscribe_impl(std::shared_ptr<PeripheralShared> s,
                                             Characteristic c) {
  std::shared_ptr<platform::GattCharacteristic> target;
  {
    // Check and registration under one lock: a second subscribe keeps the
    // one registration, or every value would be delivered twice.
    std::lock_guard lock(s->services_mutex);
    auto service = s->services.find(c.service_uuid);
    if (service == s->services.end()) {
      co_return std::unexpected(Error::not_supported("Service not found for subscribe"));
    }
    auto ch = service->second.characteristics.find(c.uuid);
    if (ch == service->second.characteristics.end()) {
      co_return std::unexpected(Error::not_supported("Characteristic not found for subscribe"));
    }
    target = ch->second.characteristic;
    // A stored notify_token means a handler is already registered. It stays stored in the map
    // entry so that ~BLECharacteristic can remove it.
    if (!ch->second.notify_token) {
      // The handler captures copies of the notification sender and both UUIDs, not s.
      auto token = target->add_value_changed(
          [sender = s->notifications, uuid = c.uuid, service_uuid = c.service_uuid](
              const std::shared_ptr<platform::GattCharacteristic>&,
              const platform::GattValueChangedEventArgs* args) -> platform::Status {
            // Platform thread: read the value and hand it on, nothing else.
            if (!args) return {};
            auto value = args->characteristic_value();
            // A value that cannot be read or converted is returned to the platform as an error,
            // and nothing is sent.
            if (!value) return std::unexpected(value.error());
            auto bytes = buffer_to_bytes(*value);
            if (!bytes) return std::unexpected(bytes.error());
            SOLVANE_LOG(log::Level::Trace, kTarget, "changed {}", bytes_debug(*bytes));
            // With no receiver the value is dropped; that is not a failure.
            (void)sender.send(ValueNotification{uuid, service_uuid, std::move(*bytes)});
            return {};
          });
      // On failure no token is stored, so a later subscribe tries the registration again.
      if (!token) co_return std::unexpected(platform_failure(token.error()));
      ch->second.notify_token = *token;
    }
  }

  // target is the copy taken under the lock, so the rest runs unlocked across the awaits.
  auto props = target->characteristic_properties();
  if (!props) co_return std::unexpected(platform_failure(props.error()));
  platform::CccdValue value;
  // Indicate is checked first, so a characteristic that offers both is subscribed with
  // indications.
  if (*props & CharPropFlags::INDICATE) {
    value = platform::CccdValue::Indicate;
  } else if (*props & CharPropFlags::NOTIFY) {
    value = platform::CccdValue::Notify;
  } else {
    co_return std::unexpected(Error::not_supported("Can not subscribe to attribute"));
  }
  // Same single pair-and-repeat rule as read and write, passing the same target.
  int attempt = 0;
  for (;;) {
    auto op = target->write_client_characteristic_configuration_descriptor_async(value);
    if (!op) co_return std::unexpected(platform_failure(op.error()));
    auto status = co_await await_op(*op);
    if (!status) {
      if (co_await pair_and_retry(status.error(), attempt, target, s->timing, "subscribe")) {
        continue;
      }
      co_return std::unexpected(platform_failure(status.error()));
    }
    SOLVANE_LOG(log::Level::Trace, kTarget, "subscribe {}", status_text(*status));
    if (*status != platform::GattCommunicationStatus::Success) {
      co_return std::unexpected(
          Error::other("Windows UWP threw error on subscribe: " + status_text(*status)));
    }
    co_return Result<void>{};
  }
}

// Holds device_lock for the whole pairing, so connect, disconnect and discovery wait until it
// ends. With no connection it fails as NotConnected.
asio::awaitable<Result<void>> pair_impl(std::shared_ptr<PeripheralShared> s) {
  auto guard = co_await s->device_lock.lock();
  if (!s->device) co_return std::unexpected(Error(Error::Kind::NotConnected));
  co_return co_await auto_pair(s->device->device, s->timing);
}

}  // namespace

// Each wrapper passes a copy of shared_, so the shared state outlives the Peripheral until the
// coroutine finishes.
asio::awaitable<Result<Bytes>> Peripheral::read(const Characteristic& characteristic) const {
  return read_impl(shared_, characteristic);
}

asio::awaitable<Result<void>> Peripheral::write(const Characteristic& characteristic, Bytes value,
                                                WriteType type) const {
  return write_impl(shared_, characteristic, std::move(value), type);
}

asio::awaitable<Result<void>> Peripheral::subscribe(const Characteristic& characteristic) const {
  return subscribe_impl(shared_, characteristic);
}

asio::awaitable<Result<void>> Peripheral::pair() const { return pair_impl(shared_); }

// Acts only when both a characteristic and a token are present. A moved-from object has its token
// cleared by the move constructor, so its destructor does nothing. Removal failures are only
// logged at Debug.
BLECharacteristic::~BLECharacteristic() {
  if (!characteristic || !notify_token) return;
  if (auto r = characteristic->remove_value_changed(*notify_token); !r) {
    SOLVANE_LOG(log::Level::Debug, kTarget, "{}", platform_debug(r.error()));
  }
}

}  // namespace solvane::gattway
