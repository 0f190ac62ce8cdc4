// Conversions between the backend's values and the platform's, the text
// forms of platform failures, awaiting platform operations, and pairing on
// demand.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/types.hpp"
#include "solvane/simbt/platform.hpp"

namespace solvane::gattway {

using namespace std::chrono_literals;

// Limit of each uncached characteristic or descriptor query.
inline constexpr std::chrono::steady_clock::duration UNCACHED_DISCOVERY_TIMEOUT = 5s;
// Pause after a successful pairing before the operation is tried again.
inline constexpr std::chrono::steady_clock::duration PAIRING_SETTLE_DELAY = 500ms;

// Limits of the backend's waits. Tests shorten them so they need not wait
// the real limits; the defaults are the backend's behaviour.
struct Timing {
  std::chrono::steady_clock::duration uncached_discovery_timeout = UNCACHED_DISCOVERY_TIMEOUT;
  std::chrono::steady_clock::duration pairing_settle_delay = PAIRING_SETTLE_DELAY;
};

// Error { code: HRESULT(0x8065000F), message: "..." }
std::string platform_debug(const simbt::PlatformError& error);
// "<message> (0x8065000F)", or the code alone without a message.
std::string platform_display(const simbt::PlatformError& error);
// A failed platform call as the backend reports it: Other with the debug text.
Error platform_failure(const simbt::PlatformError& error);
// A getter that succeeded without giving an object.
simbt::PlatformError no_object();

// "GattReadResult(IUnknown(0x55d0c0ffee00))": a platform object in error texts.
std::string object_debug(const char* class_name, const void* object);

Result<void> gattcomm_to_result(simbt::GattCommunicationStatus status);
// GattCommunicationStatus(1)
std::string status_text(simbt::GattCommunicationStatus status);

Uuid guid_to_uuid(const simbt::Guid& guid);
simbt::Guid uuid_to_guid(const Uuid& uuid);
std::vector<simbt::Guid> uuids_to_guids(const std::vector<Uuid>& uuids);
simbt::Result<Bytes> buffer_to_bytes(const simbt::Buffer& buffer);

// Awaits a platform operation; its completion handler runs on a platform
// thread and only hands the outcome to the waiting task. Cancelling the
// waiting task (a deadline) abandons the operation without cancelling it.
template <class T>
asio::awaitable<simbt::Result<T>> await_op(const simbt::AsyncOperation<T>& op) {
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, simbt::Result<T>)>;
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  op.completed([channel](simbt::Result<T> outcome) {
    channel->try_send(asio::error_code{}, std::move(outcome));
  });
  co_return co_await channel->async_receive(asio::use_awaitable);
}

// Whether a failed GATT operation asks for the device to be paired first.
bool needs_pairing(const simbt::PlatformError& error);

// Pairs the device with the platform's basic pairing unless it is paired,
// then pauses `timing.pairing_settle_delay` so the link settles.
asio::awaitable<Result<void>> auto_pair(std::shared_ptr<simbt::BluetoothLEDevice> device,
                                        Timing timing);
asio::awaitable<Result<void>> auto_pair_for_characteristic(
    std::shared_ptr<simbt::GattCharacteristic> characteristic, Timing timing);

}  // namespace solvane::gattway
