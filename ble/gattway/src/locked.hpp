// One value behind its own reader-writer lock.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace solvane::gattway {

template <class T>
class Locked {
 public:
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  // Runs fn(T&) under the write lock and returns what it returns.
  template <class F>
  auto update(F&& fn) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(fn)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace solvane::gattway
