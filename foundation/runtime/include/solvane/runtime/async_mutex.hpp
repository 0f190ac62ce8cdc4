// A mutex for tasks: waiting suspends the task instead of blocking its
// thread, and waiters get the lock in the order they asked for it.
#pragma once

#include <asio/awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "solvane/runtime/oneshot.hpp"

namespace solvane::runtime {

// Thread-safe. A task cancelled while it waits gives up its place; a lock
// handed to a waiter that is already gone passes on to the next one.
class AsyncMutex {
 public:
  // Holds the lock until destroyed.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        reset();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { reset(); }
    bool owns_lock() const { return mutex_ != nullptr; }
    void reset() {
      if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* release() { return std::exchange(mutex_, nullptr); }
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

  // Tasks waiting for the lock now (cancelled ones until their turn comes).
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

  asio::awaitable<Guard> lock() {
    std::optional<OneshotReceiver<Guard>> turn;
    {
      std::lock_guard lock(mutex_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
      auto [sender, receiver] = oneshot_channel<Guard>();
      waiters_.push_back(std::move(sender));
      turn.emplace(std::move(receiver));
    }
    // Only unlock() sends, and it never drops a sender unsent, so the wait
    // ends with the lock (or with cancellation, which throws).
    auto guard = co_await turn->recv();
    co_return std::move(*guard);
  }

 private:
  void unlock() {
    for (;;) {
      OneshotSender<Guard> next;
      {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
          locked_ = false;
          return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
      }
      auto sent = next.send(Guard(this));
      if (sent) return;
      // That waiter was cancelled: take the guard back without unlocking
      // (which would recurse) and try the next waiter.
      sent.error().release();
    }
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<OneshotSender<Guard>> waiters_;
};

}  // namespace solvane::runtime
