// Requests to one chip of one device: a pending entry under (device id,
// message id), the frame written by a send task of its own, and one
// deadline over the write and the response, which the inbound dispatch
// delivers through the entry.
//
// Threading: requests run as tasks of the shared runtime, any number at
// once; completion, clearing and the checks may be called from any thread.
// No lock is held across a suspension or while a value is sent.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "solvane/engine/frame.hpp"
#include "solvane/proto/messages.hpp"
#include "solvane/runtime/oneshot.hpp"

namespace solvane::engine {

// A request's time-out: whole seconds and nanoseconds below one second.
struct RequestDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  static RequestDuration from(std::chrono::nanoseconds d);
  bool operator==(const RequestDuration&) const = default;
};
// Short form: 15s, 1.5s, 1ms, 250ms, 2.0005s, 3µs, 0ns.
std::string format_duration(RequestDuration d);

enum class RequestTarget : std::uint8_t { MCU = 0, BT = 1 };

struct RequestError {
  struct Timeout {
    std::string device_id;
    std::uint32_t msg_id;
    RequestDuration timeout;
  };
  struct ResponseError {
    RequestTarget target;
    std::uint32_t msg_id;
    std::string device_id;
    std::string code_name;
  };
  struct Cleared {
    std::string device_id;
    std::uint32_t msg_id;
  };
  struct WriteFailed {
    std::string device_id;
    std::uint32_t msg_id;
    std::string error;
  };
  std::variant<Timeout, ResponseError, Cleared, WriteFailed> kind;

  std::string message() const;  // the display text that reaches Python
};

template <class Response>
using RequestResult = std::expected<Response, RequestError>;

// The device link's write of one frame (write_value with a response); tests
// give a fake. Runs as the request's send task. A stop requested on
// `answered` means the device answered, so it has the frame: the write ends
// what it is doing (and logs it) but does not write the frame again.
// A failure carries its text and whether the link judged it a time-out of
// the write's acknowledgement (the device may still have the frame, so the
// request keeps waiting for its answer).
struct WriteError {
  std::string message;
  bool timed_out = false;
};
using WriteOutcome = std::expected<void, WriteError>;
using WritePath = std::function<asio::awaitable<WriteOutcome>(std::string device_id, Bytes frame,
                                                              std::stop_token answered)>;

struct PendingKey {
  std::string device_id;  // as the caller gave it, compared byte for byte
  std::uint32_t msg_id = 0;
  bool operator==(const PendingKey&) const = default;
};
struct PendingKeyHash {
  std::size_t operator()(const PendingKey& key) const;
};

// One chip's pending requests. Each operation takes the map's lock for
// itself only.
template <class Response>
class PendingMap {
 public:
  using Sender = runtime::OneshotSender<RequestResult<Response>>;
  using Receiver = runtime::OneshotReceiver<RequestResult<Response>>;

  // Registers `sender`; an entry with an equal key is replaced and its
  // sender dropped (outside the lock) without sending.
  void insert(PendingKey key, Sender sender) {
    Sender previous;
    std::lock_guard lock(mutex_);
    auto [it, fresh] = entries_.try_emplace(std::move(key));
    previous = std::exchange(it->second, std::move(sender));
    (void)fresh;
  }
  std::optional<Sender> take(const PendingKey& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    Sender sender = std::move(it->second);
    entries_.erase(it);
    return sender;
  }
  // Removes the entry only while it still feeds `receiver` (a newer
  // request with the same key keeps its own).
  void remove_own(const PendingKey& key, const Receiver& receiver) {
    Sender dropped;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.feeds(receiver)) return;
    dropped = std::move(it->second);
    entries_.erase(it);
  }
  template <class Matches>
  std::vector<PendingKey> keys_where(Matches matches) const {
    std::vector<PendingKey> keys;
    std::lock_guard lock(mutex_);
    for (const auto& [key, sender] : entries_) {
      if (matches(std::string_view(key.device_id))) keys.push_back(key);
    }
    return keys;
  }
  bool contains(const PendingKey& key) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
  }

  // For the fork handlers of the map's owner: locked before the fork and
  // unlocked after it, so that no process starts from a copy caught
  // mid-change. No other lock is taken under this one.
  void lock_for_fork() { mutex_.lock(); }
  void unlock_in_parent() { mutex_.unlock(); }
  // In a fork child, with the lock from lock_for_fork(): the entries are
  // the parent's, whose waiters are tasks that never run here. Their
  // senders are leaked, not dropped: dropping one wakes its waiter through
  // the parent's runtime, whose locks threads that do not exist here may
  // have held at the fork.
  void forget_in_child() {
    (void)new Entries(std::move(entries_));
    entries_.clear();
    mutex_.unlock();
  }

 private:
  using Entries = std::unordered_map<PendingKey, Sender, PendingKeyHash>;
  mutable std::mutex mutex_;
  Entries entries_;
};

struct RequestManager {
  PendingMap<proto::McuApp> mcu_pending;
  PendingMap<proto::BtApp> bt_pending;
};

// The process's one RequestManager: created on first use, never destroyed.
// A fork child starts with none of the parent's pending requests.
RequestManager& request_manager();

// Sends the frame to the MCU and waits for the McuApp with `msg_id`, for
// at most `timeout` over write and response together. A write failure that
// counts as a time-out keeps the wait going; any other ends the request.
asio::awaitable<RequestResult<proto::McuApp>> request_mcu(WritePath write, RequestDuration timeout,
                                                          std::string device_id, Bytes frame,
                                                          std::uint32_t msg_id);
asio::awaitable<RequestResult<proto::BtApp>> request_bt(WritePath write, RequestDuration timeout,
                                                        std::string device_id, Bytes frame,
                                                        std::uint32_t msg_id);

// End one pending request, or every request of a device on both chips,
// with Cleared.
void clear_mcu_pending(std::string_view device_id, std::uint32_t msg_id);
void clear_bt_pending(std::string_view device_id, std::uint32_t msg_id);
void clear_device_requests(std::string_view device_id);
// The same for every request whose device id `matches` (any text that
// names one device, when the caller knows it by its address).
void clear_requests_where(const std::function<bool(std::string_view device_id)>& matches);

// The response unchanged, or its device error code as ResponseError. For
// the BT chip both 0 and 1 (ERR_SUCCESS) are success.
RequestResult<proto::McuApp> check_mcu_response(std::string_view device_id, proto::McuApp response);
RequestResult<proto::BtApp> check_bt_response(std::string_view device_id, proto::BtApp response);

}  // namespace solvane::engine
