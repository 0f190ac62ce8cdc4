// Broadcast channel: every receiver sees every value sent after it
// subscribed, through a ring of the last `capacity` values. A receiver that
// falls further behind is told how many values it missed and goes on from
// the oldest value still held.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "solvane/runtime/notify.hpp"

namespace solvane::runtime {

inline constexpr std::size_t kBroadcastCapacity = 16;

// Every sender is gone and the receiver has seen everything.
struct BroadcastClosed {
  bool operator==(const BroadcastClosed&) const = default;
};
// The receiver missed this many values; its next recv() goes on.
struct BroadcastLagged {
  std::uint64_t missed;
  bool operator==(const BroadcastLagged&) const = default;
};
using BroadcastError = std::variant<BroadcastClosed, BroadcastLagged>;

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> ring;
  std::uint64_t next_seq = 0;  // sequence number of the next value sent
  std::size_t senders = 0;
  std::vector<std::shared_ptr<Notify>> waiters;  // one per live receiver

  std::uint64_t oldest_seq() const { return next_seq - ring.size(); }
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

// Copyable; thread-safe. The channel closes when the last copy is dropped.
template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state)
      : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(const BroadcastSender& other) : BroadcastSender(other.state_) {}
  BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() {
    if (!state_) return;
    std::vector<std::shared_ptr<Notify>> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) wake = state_->waiters;
    }
    for (auto& w : wake) w->notify();
  }

  // Gives the number of receivers that will see the value, or the value
  // back when there is none. Never blocks: the oldest value is overwritten.
  std::expected<std::size_t, T> send(T value) const {
    std::vector<std::shared_ptr<Notify>> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->waiters.empty()) return std::unexpected(std::move(value));
      if (state_->ring.size() == state_->capacity) state_->ring.pop_front();
      state_->ring.push_back(std::move(value));
      ++state_->next_seq;
      wake = state_->waiters;
    }
    for (auto& w : wake) w->notify();
    return wake.size();
  }

  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

// Owned by one task; not for concurrent use.
template <class T>
class BroadcastReceiver {
 public:
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state)
      : state_(std::move(state)), wake_(std::make_shared<Notify>()) {
    std::lock_guard lock(state_->mutex);
    next_ = state_->next_seq;
    state_->waiters.push_back(wake_);
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), wake_(std::move(other.wake_)), next_(other.next_) {}
  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    std::erase(state_->waiters, wake_);
  }

  // The next value, BroadcastLagged after an overrun, BroadcastClosed once
  // every sender is gone and nothing is left to read.
  asio::awaitable<std::expected<T, BroadcastError>> recv() {
    for (;;) {
      if (auto got = try_recv()) co_return std::move(*got);
      co_await wake_->wait();
    }
  }

  // What recv() would give now, or nothing when it would wait.
  std::optional<std::expected<T, BroadcastError>> try_recv() {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t oldest = state_->oldest_seq();
    if (next_ < oldest) {
      const std::uint64_t missed = oldest - next_;
      next_ = oldest;
      return std::unexpected(BroadcastError{BroadcastLagged{missed}});
    }
    if (next_ < state_->next_seq) {
      T value = state_->ring[next_ - oldest];
      ++next_;
      return value;
    }
    if (state_->senders == 0) return std::unexpected(BroadcastError{BroadcastClosed{}});
    return std::nullopt;
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::shared_ptr<Notify> wake_;
  std::uint64_t next_ = 0;
};

// A sender without receivers yet; values sent before the first subscribe()
// are dropped.
template <class T>
BroadcastSender<T> broadcast_sender(std::size_t capacity = kBroadcastCapacity) {
  return BroadcastSender<T>(std::make_shared<detail::BroadcastState<T>>(capacity));
}

// A sender and its first receiver over a ring of `capacity` values.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(
    std::size_t capacity = kBroadcastCapacity) {
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
  BroadcastSender<T> sender(state);
  BroadcastReceiver<T> receiver(state);
  return {std::move(sender), std::move(receiver)};
}

}  // namespace solvane::runtime
