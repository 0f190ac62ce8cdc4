// A callback slot: one replaceable callable per kind of event.
//
// Threading: every member may be called from any thread. A delivery copies
// a shared handle on the callable under the slot's read lock and calls it
// after releasing the lock, so a callable may replace its own slot, and a
// setter never waits for a delivery that waits in turn for something the
// setter holds (the Python interpreter lock). A replaced callable is
// released after the write lock is dropped; a delivery already running
// finishes with the callable it copied.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace solvane::support {

namespace detail {
// Logs an exception that escaped a callable; nothing unwinds into the
// delivering thread.
void report_callback_failure(std::exception_ptr error);
}  // namespace detail

template <class... Args>
class CallbackSlot {
 public:
  using Callable = std::function<void(Args...)>;

  void replace(Callable callable) {
    auto fresh = std::make_shared<const Callable>(std::move(callable));
    std::shared_ptr<const Callable> previous;
    {
      std::unique_lock lock(mutex_);
      previous = std::exchange(callable_, std::move(fresh));
    }
  }

  void empty() {
    std::shared_ptr<const Callable> previous;
    {
      std::unique_lock lock(mutex_);
      previous = std::exchange(callable_, nullptr);
    }
  }

  bool is_set() const {
    std::shared_lock lock(mutex_);
    return callable_ != nullptr;
  }

  // Calls the stored callable with the arguments, or drops them when the
  // slot is empty. Gives whether a callable was found.
  bool fire(Args... args) const {
    std::shared_ptr<const Callable> callable;
    {
      std::shared_lock lock(mutex_);
      callable = callable_;
    }
    if (!callable) return false;
    try {
      (*callable)(std::move(args)...);
    } catch (...) {
      detail::report_callback_failure(std::current_exception());
    }
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const Callable> callable_;
};

}  // namespace solvane::support
