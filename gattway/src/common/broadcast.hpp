// A broadcast channel of a fixed number of slots. Every receiver reads every
// value sent after it subscribed, in order; a receiver that falls more than
// `capacity` values behind loses the oldest ones and goes on with the oldest
// still held. Sending never waits; with no receiver the value is dropped.
// The channel closes for its receivers when the last sender is gone.
//
// Thread-safe: send from any thread (platform handlers send), receive from
// tasks on the runtime.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/doorbell.hpp"

namespace solvane::gattway {

template <class T>
class Broadcast {
  struct State {
    explicit State(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::size_t capacity;
    std::deque<T> slots;
    std::uint64_t sent = 0;  // sequence number of the next value
    std::size_t senders = 0;
    std::vector<std::weak_ptr<Doorbell>> receivers;

    void ring_all() {
      std::vector<std::shared_ptr<Doorbell>> bells;
      {
        std::lock_guard lock(mutex);
        for (const auto& w : receivers) {
          if (auto b = w.lock()) bells.push_back(std::move(b));
        }
      }
      for (const auto& b : bells) b->ring();
    }
  };

 public:
  class Receiver;

  class Sender {
   public:
    explicit Sender(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {
      state_->senders = 1;
    }
    Sender(const Sender& other) : state_(other.state_) {
      std::lock_guard lock(state_->mutex);
      state_->senders++;
    }
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      bool closed;
      {
        std::lock_guard lock(state_->mutex);
        closed = --state_->senders == 0;
      }
      if (closed) state_->ring_all();
    }

    // Stores the value for every receiver, overwriting the oldest slot when
    // all are taken. Returns false, dropping the value, with no receiver.
    bool send(T value) const {
      std::vector<std::shared_ptr<Doorbell>> bells;
      {
        std::lock_guard lock(state_->mutex);
        for (const auto& w : state_->receivers) {
          if (auto b = w.lock()) bells.push_back(std::move(b));
        }
        if (bells.empty()) return false;
        if (state_->slots.size() == state_->capacity) state_->slots.pop_front();
        state_->slots.push_back(std::move(value));
        state_->sent++;
      }
      for (const auto& b : bells) b->ring();
      return true;
    }

    Receiver subscribe() const { return Receiver(state_); }

    std::size_t receiver_count() const {
      std::lock_guard lock(state_->mutex);
      std::size_t n = 0;
      for (const auto& w : state_->receivers) n += w.expired() ? 0 : 1;
      return n;
    }

   private:
    std::shared_ptr<State> state_;
  };

  // One reader. Move-only; not for concurrent use by several tasks.
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state)
        : state_(std::move(state)), bell_(std::make_shared<Doorbell>()) {
      std::lock_guard lock(state_->mutex);
      std::erase_if(state_->receivers, [](const auto& w) { return w.expired(); });
      state_->receivers.push_back(bell_);
      next_ = state_->sent;
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;

    // The next value, or none once the channel is closed and drained.
    asio::awaitable<std::optional<T>> next() {
      for (;;) {
        if (auto v = try_next()) co_return v;
        {
          std::lock_guard lock(state_->mutex);
          if (next_ == state_->sent && state_->senders == 0) co_return std::nullopt;
        }
        co_await bell_->wait();
      }
    }

    // The next value if one is held now.
    std::optional<T> try_next() {
      std::lock_guard lock(state_->mutex);
      const std::uint64_t oldest = state_->sent - state_->slots.size();
      if (next_ < oldest) {
        lagged_ += oldest - next_;
        next_ = oldest;
      }
      if (next_ == state_->sent) return std::nullopt;
      return state_->slots[static_cast<std::size_t>(next_++ - oldest)];
    }

    // Values this receiver lost by falling behind.
    std::uint64_t lagged() const { return lagged_; }

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Doorbell> bell_;
    std::uint64_t next_ = 0;
    std::uint64_t lagged_ = 0;
  };
};

}  // namespace solvane::gattway
