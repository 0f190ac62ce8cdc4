// The process-wide task runtime: worker threads running one io_context for
// coroutines, timers and I/O, and a separate pool for blocking work.
//
// The runtime is created by its first user and never shut down: tasks may
// still be running when the process exits, so nothing here has a static
// destructor that could run under a live worker.
#pragma once

#include <cxxabi.h>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace solvane::runtime {

// The io_context of the worker threads; creates the runtime on first call.
asio::io_context& io();
asio::any_io_executor executor();

// Threads for work that blocks (file I/O, compression, taking the Python
// interpreter lock): never block an io_context worker with it.
asio::thread_pool& blocking_pool();

// Whether the runtime has been created yet. Does not create it. A fork
// child starts without one and builds its own at first use.
bool started();

// Number of io_context worker threads (hardware concurrency, at least 2).
std::size_t worker_count();

// Whether the calling thread is one of the io_context workers.
bool on_worker_thread();

namespace detail {
struct TaskState;
struct AlarmQueue;
}  // namespace detail

// Handle on a spawned task. cancel() may be called from any thread, any
// number of times, also after the task ended: the task sees
// asio::error::operation_aborted at its current suspension point or, if it
// is running, at its next co_await.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  void cancel() const;
  bool valid() const { return state_ != nullptr; }
  // Whether the calling thread is running one of this task's steps now.
  bool running_here() const;

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Called once when a spawned task ends: a null pointer when it returned, its
// exception otherwise (operation_aborted as std::system_error when
// cancelled). Runs on the task's strand; must not block.
using TaskDone = std::function<void(std::exception_ptr)>;

// Runs `task` on its own strand of the worker threads. Without `done`, an
// exception other than cancellation is logged and dropped, so nothing
// unwinds into a worker thread.
TaskHandle spawn(asio::awaitable<void> task, TaskDone done = {});

// Runs `fn` on the blocking pool.
template <class F>
void post_blocking(F&& fn) {
  asio::post(blocking_pool(), std::forward<F>(fn));
}

// Suspends the calling coroutine; throws operation_aborted when cancelled.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// Runs `fn` on the blocking pool and resumes the calling coroutine on its own
// executor with fn's result, or rethrows what fn threw. Cancellation is seen
// only after fn returns: a blocking call cannot be interrupted.
template <class F>
auto run_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await run_blocking([fn = std::move(fn)]() mutable {
      fn();
      return true;
    });
  } else {
    auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                 void(std::exception_ptr, std::shared_ptr<R>)>(
        [](auto handler, F fn) {
          post_blocking([handler = std::move(handler), fn = std::move(fn)]() mutable {
            std::exception_ptr error;
            std::shared_ptr<R> value;
            try {
              value = std::make_shared<R>(fn());
            } catch (abi::__forced_unwind&) {
              throw;  // the thread is being ended (pthread_exit): never swallowed
            } catch (...) {
              error = std::current_exception();
            }
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [handler = std::move(handler), error, value]() mutable {
              handler(error, value);
            });
          });
        },
        asio::use_awaitable, std::move(fn));
    co_return std::move(*outcome);
  }
}

}  // namespace solvane::runtime
