// Conversions between the backend's values and the platform's, the text
// forms of platform failures, awaiting platform operations, and pairing on
// demand.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "solvane/gattway/error.hpp"
#include "solvane/gattway/platform.hpp"
#include "solvane/gattway/timing.hpp"
#include "solvane/gattway/types.hpp"

namespace solvane::gattway {

// Error { code: HRESULT(0x8065000F), message: "..." }
std::string platform_debug(const platform::PlatformError& error);
// "<message> (0x8065000F)", or the code alone without a message.
std::string platform_display(const platform::PlatformError& error);
// A failed platform call as the backend reports it: Other with the debug text.
Error platform_failure(const platform::PlatformError& error);
// A getter that succeeded without giving an object.
platform::PlatformError no_object();

// "GattReadResult(IUnknown(0x55d0c0ffee00))": a platform object in error texts.
std::string object_debug(const char* class_name, const void* object);

Result<void> gattcomm_to_result(platform::GattCommunicationStatus status);
// GattCommunicationStatus(1)
std::string status_text(platform::GattCommunicationStatus status);

Uuid guid_to_uuid(const platform::Guid& guid);
platform::Guid uuid_to_guid(const Uuid& uuid);
std::vector<platform::Guid> uuids_to_guids(const std::vector<Uuid>& uuids);
platform::Result<Bytes> buffer_to_bytes(const platform::Buffer& buffer);

// Awaits a platform operation; its completion handler runs on a platform
// thread and only hands the outcome to the waiting task. Cancelling the
// waiting task (a deadline) abandons the operation without cancelling it.
// An operation that completed within its call is taken at once, without
// suspending the task.
template <class T>
asio::awaitable<platform::Result<T>> await_op(const platform::AsyncOperation<T>& op) {
  if (auto ready = op.try_take()) co_return std::move(*ready);
  using Channel =
      asio::experimental::concurrent_channel<void(asio::error_code, platform::Result<T>)>;
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  op.completed([channel](platform::Result<T> outcome) {
    channel->try_send(asio::error_code{}, std::move(outcome));
  });
  co_return co_await channel->async_receive(asio::use_awaitable);
}

// Whether a failed GATT operation asks for the device to be paired first.
bool needs_pairing(const platform::PlatformError& error);

// Pairs the device with the platform's basic pairing unless it is paired,
// then pauses `timing.pairing_settle_delay` so the link settles.
asio::awaitable<Result<void>> auto_pair(std::shared_ptr<platform::BluetoothLEDevice> device,
                                        Timing timing);
asio::awaitable<Result<void>> auto_pair_for_characteristic(
    std::shared_ptr<platform::GattCharacteristic> characteristic, Timing timing);

}  // namespace solvane::gattway
