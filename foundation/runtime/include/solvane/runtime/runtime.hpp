// The process-wide task runtime: worker threads running one io_context for
// coroutines, timers and I/O, and a separate pool for blocking work.
//
// The runtime is created by its first user and never destroyed: tasks may
// still be running when the process exits, so nothing here has a static
// destructor that could run under a live worker. A program stops it with
// stop_for_exit() before its static objects go, so that no handler runs
// among destroyed ones.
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

// Number of threads of the blocking pool.
std::size_t blocking_thread_count();

// Whether the calling thread is one of the io_context workers.
bool on_worker_thread();

// Marks a stretch of a worker's step that may block for long: a call into
// the application's code (a callback, a log handler). While every thread
// that serves the io_context is inside one, a standby thread serves it, so
// timers, wake-ups and other tasks never wait for the application. Off the
// workers it does nothing. Costs two atomic operations.
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  bool counted_ = false;
};

// Ends the runtime's service for the process's exit: its threads take no
// further handler or blocking job and stay parked until the process is
// gone (none exits, so what they hold stays theirs); what is queued never
// runs. Waits up to `grace` for the handlers that are running to end. For the moment before static
// objects are destroyed (a test program's main returning, the interpreter's exit). Does nothing
// when the runtime was never started; idempotent.
void stop_for_exit(std::chrono::milliseconds grace);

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

namespace detail {
// Parks the calling thread for good once stop_for_exit() has run.
void park_if_stopped();
}  // namespace detail

// Runs `fn` on the blocking pool; after stop_for_exit() it never runs.
template <class F>
void post_blocking(F&& fn) {
  asio::post(blocking_pool(), [fn = std::forward<F>(fn)]() mutable {
    detail::park_if_stopped();
    fn();
  });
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
