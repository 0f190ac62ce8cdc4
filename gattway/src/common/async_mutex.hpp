// A lock that tasks wait for without blocking their worker thread; waiters
// are served in the order they came.
#pragma once

#include <asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>

#include "common/doorbell.hpp"

namespace solvane::gattway {

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  // A task cancelled while it waits leaves the queue, or hands the lock on
  // when it was granted at the same moment, so the lock is never lost.
  asio::awaitable<Guard> lock() {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (!locked_ && queue_.empty()) {
        locked_ = true;
        co_return Guard(this);
      }
      waiter = std::make_shared<Waiter>();
      queue_.push_back(waiter);
    }
    try {
      co_await waiter->bell.wait();
    } catch (...) {
      bool granted;
      {
        std::lock_guard lock(mutex_);
        granted = waiter->granted;
        if (!granted) std::erase(queue_, waiter);
      }
      if (granted) unlock();
      throw;
    }
    co_return Guard(this);
  }

  // Tasks waiting for the lock now.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  struct Waiter {
    Doorbell bell;
    bool granted = false;
  };

  void unlock() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        locked_ = false;
        return;
      }
      next = queue_.front();
      queue_.pop_front();
      next->granted = true;
    }
    next->bell.ring();
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace solvane::gattway
