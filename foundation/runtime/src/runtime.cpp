#include "solvane/runtime/runtime.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "solvane/log/log.hpp"
#include "solvane/runtime/deadline.hpp"
#include "solvane/runtime/notify.hpp"

namespace solvane::runtime {
namespace {

constexpr const char* kTarget = "solvane_sdk::runtime";

thread_local bool t_worker = false;

std::size_t default_workers() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

// Sized so that hand-overs waiting for the interpreter lock cannot starve
// the pool of threads for other blocking work.
std::size_t default_blocking_threads() { return std::max<std::size_t>(8, 2 * default_workers()); }

}  // namespace

namespace detail {
// The deadlines of every Alarm, under one timer armed for the earliest. A
// new alarm touches the timer only when it is earlier than all others; an
// alarm dropped before its time only leaves the map, and the timer, when it
// fires for nothing, is armed for the next one.
struct AlarmQueue {
  using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;
  static constexpr auto kNever = std::chrono::steady_clock::time_point::max();

  explicit AlarmQueue(asio::io_context& io) : strand(asio::make_strand(io)), timer(strand) {}

  Key add(std::chrono::steady_clock::time_point deadline, std::shared_ptr<Notify> wake) {
    bool earlier = false;
    Key key;
    {
      std::lock_guard lock(mutex);
      key = Key{deadline, next_id++};
      due.emplace(key, std::move(wake));
      earlier = deadline < armed;
      if (earlier) armed = deadline;
    }
    if (earlier) asio::post(strand, [this] { arm(); });
    return key;
  }

  void remove(const Key& key) {
    std::lock_guard lock(mutex);
    due.erase(key);
  }

  // On the strand. Re-arming cancels the wait in progress, whose handler
  // then sees operation_aborted and does nothing.
  void arm() {
    std::chrono::steady_clock::time_point at;
    {
      std::lock_guard lock(mutex);
      at = armed;
    }
    if (at == kNever) return;
    timer.expires_at(at);
    timer.async_wait([this](const asio::error_code& error) {
      if (!error) fire();
    });
  }

  // On the strand.
  void fire() {
    std::vector<std::shared_ptr<Notify>> ring;
    {
      std::lock_guard lock(mutex);
      const auto now = std::chrono::steady_clock::now();
      while (!due.empty() && due.begin()->first.first <= now) {
        ring.push_back(std::move(due.begin()->second));
        due.erase(due.begin());
      }
      armed = due.empty() ? kNever : due.begin()->first.first;
    }
    for (const auto& wake : ring) wake->notify();
    arm();
  }

  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;  // touched only on `strand`
  std::mutex mutex;          // guards the members below
  std::map<Key, std::shared_ptr<Notify>> due;
  std::chrono::steady_clock::time_point armed = kNever;  // the timer's expiry
  std::uint64_t next_id = 0;
};
}  // namespace detail

namespace {

// Standby threads are made one at a time, only while every serving thread
// is blocked. Threads that all wait for the interpreter lock call standbys
// in, which then wait for it too: the bound, as many as the workers, stops
// that from growing.
// How often a serving standby looks whether it is still needed.
constexpr auto kStandbyCheck = std::chrono::milliseconds(10);

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running;
  const std::size_t blocking_threads = default_blocking_threads();
  asio::thread_pool blocking;
  detail::AlarmQueue alarms{io};
  std::vector<std::thread> workers;
  // Serving threads (workers and serving standbys) not inside a
  // BlockingScope. When it reaches 0, a standby is called in.
  std::atomic<int> free_threads;
  // Set by stop_for_exit() (under `mutex`); a thread that sees it parks.
  std::atomic<bool> stopped{false};

  std::mutex mutex;  // guards the members below
  std::condition_variable changed;
  std::vector<std::thread> standbys;  // never joined, like the workers
  int standby_calls = 0;              // calls no standby has taken yet
  int standbys_idle = 0;
  std::size_t parked = 0;

  Runtime()
      : io(static_cast<int>(default_workers())),
        keep_running(asio::make_work_guard(io)),
        blocking(blocking_threads),
        free_threads(static_cast<int>(default_workers())) {
    const std::size_t n = default_workers();
    workers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      workers.emplace_back([this, i] { work(i); });
    }
  }

  // Runs one io_context call, logging a handler that throws: it would end
  // the call and silently take this thread away.
  template <class Run>
  void serve(Run run) {
    try {
      run();
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is being ended (pthread_exit): never swallowed
    } catch (const std::exception& e) {
      SOLVANE_LOG(log::Level::Error, kTarget, "task runtime handler failed: {}", e.what());
    } catch (...) {
      SOLVANE_LOG(log::Level::Error, kTarget, "task runtime handler failed: unknown error");
    }
  }

  void work(std::size_t index) {
    const std::string name = "solvane-rt-" + std::to_string(index);
    pthread_setname_np(pthread_self(), name.c_str());
    t_worker = true;
    // run() returns only once the io_context is stopped, which happens only
    // for the process's exit.
    while (!io.stopped()) serve([&] { io.run(); });
    park();
  }

  void call_standby() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    if (standbys_idle > standby_calls) {
      ++standby_calls;
      changed.notify_all();
    } else if (standbys.size() < workers.size()) {
      ++standby_calls;
      const std::size_t index = standbys.size();
      standbys.emplace_back([this, index] { standby(index); });
    }
  }

  void standby(std::size_t index) {
    const std::string name = "solvane-sb-" + std::to_string(index);
    pthread_setname_np(pthread_self(), name.c_str());
    t_worker = true;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        ++standbys_idle;
        changed.wait(lock, [&] { return standby_calls > 0 || stopped; });
        --standbys_idle;
        if (stopped) break;
        --standby_calls;
      }
      free_threads.fetch_add(1);
      // Serves until another serving thread is free again; stepping back
      // never leaves the runtime without a free thread.
      for (;;) {
        serve([&] { io.run_one_for(kStandbyCheck); });
        if (io.stopped()) break;
        int free = free_threads.load();
        while (free > 1 && !free_threads.compare_exchange_weak(free, free - 1)) {
        }
        if (free > 1) break;
      }
      if (io.stopped()) break;
    }
    park();
  }

  [[noreturn]] void park() {
    {
      std::lock_guard lock(mutex);
      ++parked;
    }
    changed.notify_all();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  void stop_for_exit(std::chrono::milliseconds grace) {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    changed.notify_all();
    io.stop();
    std::unique_lock lock(mutex);
    changed.wait_for(lock, grace, [&] { return parked == workers.size() + standbys.size(); });
  }
};

// Never destroyed: workers may be inside a handler when the process exits.
std::atomic<Runtime*> g_runtime{nullptr};
std::mutex g_create_mutex;
// Bumped in a fork child; tasks of an earlier runtime are left alone.
std::atomic<std::uint64_t> g_generation{0};

// A fork child has none of the runtime's threads, and its io_context, pool
// and locks are as the fork caught them, possibly mid-use: the child leaves
// that runtime untouched and builds its own at first use.
//
// A fork made from Python waits here holding the interpreter lock, so nothing
// done under the creation lock may need that lock: no call into Python or its
// allocator, no log record (the sink may hand it to Python), no release of a
// Python object.
void before_fork() { g_create_mutex.lock(); }
void after_fork_in_parent() { g_create_mutex.unlock(); }
void after_fork_in_child() {
  g_runtime.store(nullptr, std::memory_order_release);
  g_generation.fetch_add(1);
  g_create_mutex.unlock();
}

Runtime& instance() {
  if (Runtime* runtime = g_runtime.load(std::memory_order_acquire)) return *runtime;
  std::lock_guard lock(g_create_mutex);
  Runtime* runtime = g_runtime.load(std::memory_order_relaxed);
  if (!runtime) {
    static const bool fork_handled =
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    (void)fork_handled;
    runtime = new Runtime();
    g_runtime.store(runtime, std::memory_order_release);
  }
  return *runtime;
}

bool is_cancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

namespace detail {
struct TaskState {
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal signal;  // touched only on `strand`
  std::uint64_t generation = g_generation.load();
  explicit TaskState(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
};
}  // namespace detail

asio::io_context& io() { return instance().io; }

asio::any_io_executor executor() { return instance().io.get_executor(); }

asio::thread_pool& blocking_pool() { return instance().blocking; }

bool started() { return g_runtime.load(std::memory_order_acquire) != nullptr; }

std::size_t worker_count() { return instance().workers.size(); }

std::size_t blocking_thread_count() { return instance().blocking_threads; }

bool on_worker_thread() { return t_worker; }

BlockingScope::BlockingScope() {
  if (!t_worker) return;
  counted_ = true;
  Runtime& runtime = instance();
  if (runtime.free_threads.fetch_sub(1) == 1) runtime.call_standby();
}

BlockingScope::~BlockingScope() {
  if (counted_) instance().free_threads.fetch_add(1);
}

void stop_for_exit(std::chrono::milliseconds grace) {
  if (Runtime* runtime = g_runtime.load(std::memory_order_acquire)) runtime->stop_for_exit(grace);
}

void detail::park_if_stopped() {
  Runtime* runtime = g_runtime.load(std::memory_order_acquire);
  if (!runtime || !runtime->stopped.load()) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool TaskHandle::running_here() const { return state_ && state_->strand.running_in_this_thread(); }

void TaskHandle::cancel() const {
  // A task of the parent's runtime in a fork child: it never runs here.
  if (!state_ || state_->generation != g_generation.load()) return;
  // The signal is not thread-safe; emitting on the task's strand serialises
  // it with the task's own steps.
  asio::post(state_->strand,
             [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

TaskHandle spawn(asio::awaitable<void> task, TaskDone done) {
  auto state = std::make_shared<detail::TaskState>(asio::make_strand(io()));
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(
                     state->signal.slot(), [state, done = std::move(done)](std::exception_ptr e) {
                       if (done) {
                         done(e);
                       } else if (e && !is_cancellation(e)) {
                         try {
                           std::rethrow_exception(e);
                         } catch (const std::exception& ex) {
                           SOLVANE_LOG(log::Level::Error, kTarget, "task failed: {}", ex.what());
                         } catch (...) {
                           SOLVANE_LOG(log::Level::Error, kTarget, "task failed: unknown error");
                         }
                       }
                     }));
  return TaskHandle(std::move(state));
}

Alarm::Alarm(std::chrono::steady_clock::time_point deadline, std::shared_ptr<Notify> wake)
    : queue_(&instance().alarms), key_(queue_->add(deadline, std::move(wake))) {}

Alarm::~Alarm() { queue_->remove(key_); }

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  if (duration <= std::chrono::steady_clock::duration::zero()) {
    // Nothing to wait for: yield to other tasks without arming a timer,
    // which would cost a round through the reactor.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace solvane::runtime
