// One-shot channel: one value from a sender on any thread to one waiting
// task. Dropping the sender without sending closes the channel; dropping the
// receiver makes send() hand the value back.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "solvane/runtime/notify.hpp"

namespace solvane::runtime {

// The sender went away without sending.
struct Closed {
  bool operator==(const Closed&) const = default;
};

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<Notify> wake;
};
}  // namespace detail

template <class T>
class OneshotReceiver;

// Thread-safe: send() and the destructor may run on any thread.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Delivers the value, or gives it back when the receiver is gone.
  std::expected<void, T> send(T value) {
    auto state = std::exchange(state_, nullptr);
    if (!state) return std::unexpected(std::move(value));
    {
      std::lock_guard lock(state->mutex);
      if (state->receiver_gone) return std::unexpected(std::move(value));
      state->value.emplace(std::move(value));
      state->sent = true;
    }
    state->wake->notify();
    return {};
  }

  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

  // Whether this sender feeds `receiver`.
  bool feeds(const OneshotReceiver<T>& receiver) const;

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->wake->notify();
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

enum class TryRecv { Empty, Closed };

// Owned by one task; not for concurrent use.
template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) = delete;
  ~OneshotReceiver() {
    if (!state_) return;
    // A value that was sent but never taken is destroyed here, outside the
    // lock: its destructor may hand something on (an async mutex guard).
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped = std::move(state_->value);
      state_->value.reset();
    }
  }

  std::expected<T, TryRecv> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->value) {
      T value = std::move(*state_->value);
      state_->value.reset();
      return value;
    }
    if (state_->sent || state_->sender_gone) return std::unexpected(TryRecv::Closed);
    return std::unexpected(TryRecv::Empty);
  }

  // Waits until a value is there or the channel is closed, taking nothing:
  // under a deadline or a select, where the wait may be cancelled after it
  // woke, wait with ready() and take the value with try_recv().
  asio::awaitable<void> ready() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->value || state_->sent || state_->sender_gone) co_return;
      }
      co_await state_->wake->wait();
    }
  }

  // The value, or Closed when the sender went away without sending (or the
  // value was taken before). A value taken here is lost if the caller is
  // cancelled before it resumes (see ready()).
  asio::awaitable<std::expected<T, Closed>> recv() {
    co_await ready();
    auto got = try_recv();
    if (got) co_return std::move(*got);
    co_return std::unexpected(Closed{});
  }

 private:
  friend class OneshotSender<T>;
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
bool OneshotSender<T>::feeds(const OneshotReceiver<T>& receiver) const {
  return state_ != nullptr && state_ == receiver.state_;
}

// Channels given one `wake` wake the same waiter: a task that waits for
// whichever of several comes first waits on `wake` and polls each with
// try_recv().
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel(
    std::shared_ptr<Notify> wake = std::make_shared<Notify>()) {
  auto state = std::make_shared<detail::OneshotState<T>>();
  state->wake = std::move(wake);
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace solvane::runtime
