/*
 * Exercises the task runtime end to end: lazy start, spawning with a completion callback,
 * cancelling through a TaskHandle, handing work to the blocking pool, deadlines, fork, standby
 * threads under BlockingScope, and the exit stop. Most tests spawn a coroutine, capture how it
 * ended with an Ended helper, and block the test thread on that helper's future with a 5 s limit.
 * A hung task therefore shows up as a failed expectation rather than a silent pass.
 */
#include "solvane/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "solvane/runtime/deadline.hpp"

namespace rt = solvane::runtime;
using namespace std::chrono_literals;

namespace {

// Coroutine lambdas below take what they use as parameters: captures live in
// the closure, which is gone before the coroutine runs.

// Waits for a task's end and reports how it ended.
struct Ended {
  // The callback from done() captures `this`, so an Ended must outlive the task it watches. A
  // second set_value would throw, so each Ended serves exactly one task.
  std::promise<std::exception_ptr> promise;
  // Declared after `promise` so that the promise already exists when its future is taken.
  std::future<std::exception_ptr> future = promise.get_future();
  rt::TaskDone done() {
    return [this](std::exception_ptr e) { promise.set_value(e); };
  }
  // A timeout is recorded as a failure. The result is a null pointer for a normal end, otherwise
  // the task's exception.
  std::exception_ptr wait() {
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }
};

// A cancelled awaitable ends with a system_error carrying operation_aborted. A null pointer, or a
// system_error with any other code, gives false.
bool aborted(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::system_error& err) {
    return err.code() == asio::error::operation_aborted;
  }
  return false;
}

}  // namespace

TEST(Runtime, StartsOnFirstUseWithAtLeastTwoWorkers) {
  // The count is max(2, hardware_concurrency()), so it is at least 2 even where the hardware count
  // reads 0. Asking for it creates the runtime, which is why started() holds on the next line.
  EXPECT_GE(rt::worker_count(), 2u);
  EXPECT_TRUE(rt::started());
}

TEST(Runtime, SpawnedTaskRunsAndReportsItsException) {
  std::atomic<int> steps{0};
  Ended ok;
  rt::spawn(
      [](std::atomic<int>& steps) -> asio::awaitable<void> {
        // The suspension makes the rest of the body run on a worker after spawn has returned.
        co_await rt::sleep_for(1ms);
        steps++;
      }(steps),
      ok.done());
  EXPECT_EQ(ok.wait(), nullptr);
  EXPECT_EQ(steps, 1);

  Ended failed;
  rt::spawn(
      []() -> asio::awaitable<void> {
        // A throw before any suspension still reaches the done callback rather than escaping from
        // spawn.
        throw std::runtime_error("broken");
        co_return;
      }(),
      failed.done());
  auto e = failed.wait();
  ASSERT_NE(e, nullptr);
  EXPECT_THROW(std::rethrow_exception(e), std::runtime_error);
}

// Cancelling must stop the task where it waits, not let it run to its end.
TEST(Runtime, CancelStopsASleepingTaskBeforeItsNextStep) {
  std::atomic<bool> woke{false};
  Ended ended;
  auto handle = rt::spawn(
      [](std::atomic<bool>& woke) -> asio::awaitable<void> {
        co_await rt::sleep_for(10s);
        woke = true;
      }(woke),
      ended.done());
  // Gives the task time to reach its 10 s sleep, so the cancel hits a pending timer wait.
  std::this_thread::sleep_for(20ms);
  auto started = std::chrono::steady_clock::now();
  handle.cancel();
  EXPECT_TRUE(aborted(ended.wait()));
  // The bound is far below the 10 s sleep, so only a cancel can explain the end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(woke);
  handle.cancel();  // after the end: harmless
}

// A zero delay arms no timer, but it is still a suspension point: a task
// that only ever yields is stopped by a cancel.
TEST(Runtime, ZeroDelayYieldsAndStillSeesACancel) {
  std::atomic<long> rounds{0};
  Ended ended;
  auto handle = rt::spawn(
      [](std::atomic<long>& rounds) -> asio::awaitable<void> {
        for (;;) {
          co_await rt::sleep_for(0ms);
          rounds++;
        }
      }(rounds),
      ended.done());
  while (rounds.load() < 100) std::this_thread::yield();
  handle.cancel();
  EXPECT_TRUE(aborted(ended.wait()));
}

// A fork child has none of the parent's worker threads; it must build a
// runtime of its own at first use instead of queueing onto the dead one.
TEST(Runtime, ForkChildBuildsItsOwnRuntime) {
#if defined(__SANITIZE_ADDRESS__)
  // This AddressSanitizer's allocator may be locked by a parent thread at
  // the fork, and the child then hangs in its first allocation.
  GTEST_SKIP() << "fork with running threads is not safe under AddressSanitizer";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not support threads started after a multi-threaded fork";
#endif
  // Creating the runtime registers the pthread_atfork handlers, which must exist before fork() is
  // called.
  rt::io();  // the parent's runtime exists, with its workers
  std::atomic<bool> stop{false};
  Ended busy;
  // Keeps the workers busy, so the fork happens while runtime threads are actively running
  // handlers.
  auto parent_task = rt::spawn(
      [](std::atomic<bool>& stop) -> asio::awaitable<void> {
        while (!stop) co_await rt::sleep_for(0ms);
      }(stop),
      busy.done());
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's fork handler clears the runtime pointer, so started() is false until the child's
    // first use.
    const bool fresh = !rt::started();
    // The child's fork handler bumped the generation, so cancel() sees a mismatch and posts
    // nothing onto the parent's stale strand.
    parent_task.cancel();  // a task of the parent's runtime: left alone
    std::promise<void> ran;
    auto ran_future = ran.get_future();
    // This first use in the child goes through instance() and builds a fresh runtime with live
    // workers.
    rt::spawn([](std::promise<void>& ran) -> asio::awaitable<void> {
      co_await rt::sleep_for(1ms);
      ran.set_value();
    }(ran));
    const bool ok = ran_future.wait_for(5s) == std::future_status::ready;
    // _exit skips atexit handlers and static destructors in the child. The status is 0 only if all
    // three checks held.
    _exit(fresh && ok && rt::started() ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's task is unaffected by the fork; once `stop` is set its loop ends normally and
  // done receives null.
  stop = true;
  EXPECT_EQ(busy.wait(), nullptr);
}

// A cancel that arrives while the task is busy takes effect at its next
// suspension point.
TEST(Runtime, CancelDuringBlockingWorkIsSeenAtTheNextAwait) {
  std::atomic<bool> after{false};
  std::promise<void> entered;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  Ended ended;
  auto handle = rt::spawn(
      [](std::atomic<bool>& after, std::promise<void>& entered,
         std::shared_future<void> release) -> asio::awaitable<void> {
        // The lambda runs on a pool thread. `entered` tells the test thread that the cancel will
        // arrive during the blocking call.
        co_await rt::run_blocking([&] {
          entered.set_value();
          release.wait();
        });
        co_await rt::sleep_for(1ms);
        after = true;
      }(after, entered, release_future),
      ended.done());
  entered.get_future().wait();
  // `release` is only set after this cancel, so the blocking call cannot finish before the cancel
  // arrives.
  handle.cancel();
  std::this_thread::sleep_for(20ms);
  release.set_value();
  EXPECT_TRUE(aborted(ended.wait()));
  EXPECT_FALSE(after);
}

TEST(Runtime, RunBlockingUsesThePoolAndResumesOnTheTaskExecutor) {
  std::thread::id pool_thread;
  std::thread::id before;
  std::thread::id resumed_on;
  int value = 0;
  Ended ended;
  rt::spawn(
      [](std::thread::id& before, std::thread::id& pool_thread, std::thread::id& resumed_on,
         int& value) -> asio::awaitable<void> {
        before = std::this_thread::get_id();
        // 41 + 1 is computed on the pool thread, and the result travels back to the coroutine.
        value = co_await rt::run_blocking([&] {
          pool_thread = std::this_thread::get_id();
          return 41 + 1;
        });
        resumed_on = std::this_thread::get_id();
      }(before, pool_thread, resumed_on, value),
      ended.done());
  EXPECT_EQ(ended.wait(), nullptr);
  EXPECT_EQ(value, 42);
  // `before` and `resumed_on` are not compared with each other, because a strand may run its steps
  // on any worker.
  EXPECT_NE(pool_thread, before);
  EXPECT_NE(pool_thread, resumed_on);
}

TEST(Runtime, RunBlockingRethrowsIntoTheTask) {
  Ended ended;
  rt::spawn(
      []() -> asio::awaitable<void> {
        // The exception thrown in the pool is carried back into the coroutine and from there to
        // done.
        co_await rt::run_blocking([]() -> int { throw std::invalid_argument("bad file"); });
      }(),
      ended.done());
  auto e = ended.wait();
  ASSERT_NE(e, nullptr);
  EXPECT_THROW(std::rethrow_exception(e), std::invalid_argument);
}

TEST(Runtime, ManyConcurrentTasksAllFinish) {
  constexpr int kTasks = 500;
  std::atomic<int> finished{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    rt::spawn(
        [](int i, std::atomic<int>& finished, std::promise<void>& all) -> asio::awaitable<void> {
          // With i % 7, some delays are zero and take the post path without a timer. For example,
          // i = 7 gives 0 µs, while i = 8 gives 1 µs and arms a timer.
          co_await rt::sleep_for(std::chrono::microseconds(i % 7));
          co_await rt::run_blocking([] {});
          // Only the increment that reaches exactly 500 sets the promise, so it is set once.
          if (++finished == kTasks) all.set_value();
        }(i, finished, all));
  }
  EXPECT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
}

namespace {

asio::awaitable<int> value_after(std::chrono::milliseconds delay, int value) {
  co_await rt::sleep_for(delay);
  co_return value;
}

// The throw comes after a suspension, so the failure arrives after the delay; the function never
// reaches a co_return.
asio::awaitable<int> fail_after(std::chrono::milliseconds delay) {
  co_await rt::sleep_for(delay);
  throw std::runtime_error("write failed");
}

asio::awaitable<void> nothing_after(std::chrono::milliseconds delay) {
  co_await rt::sleep_for(delay);
}

// Runs `body` as a task and waits for it.
template <class Body>
void run_task(Body body) {
  Ended ended;
  rt::spawn(body(), ended.done());
  auto e = ended.wait();
  // Rethrowing on the test thread lets gtest report the task's exception.
  if (e) std::rethrow_exception(e);
}

}  // namespace

TEST(Deadline, ValueInTimeTimeoutAndErrorAtOnce) {
  std::optional<int> in_time;
  std::optional<int> late = 1;
  bool void_in_time = false;
  bool void_late = true;
  std::chrono::steady_clock::duration error_after{};
  run_task([&]() -> asio::awaitable<void> {
    return [](std::optional<int>& in_time, std::optional<int>& late, bool& void_in_time,
              bool& void_late,
              std::chrono::steady_clock::duration& error_after) -> asio::awaitable<void> {
      auto now = std::chrono::steady_clock::now;
      in_time = co_await rt::with_deadline(now() + 5s, value_after(1ms, 7));
      // The 10 ms deadline passes long before the 10 s sleep ends, so the result is nullopt.
      late = co_await rt::with_deadline(now() + 10ms, value_after(10s, 8));
      // For a void operation, with_deadline yields a bool: true if it finished in time.
      void_in_time = co_await rt::with_deadline(now() + 5s, nothing_after(1ms));
      void_late = co_await rt::with_deadline(now() + 10ms, nothing_after(10s));
      auto start = now();
      try {
        // The inner failure is rethrown as soon as it happens, not when the 5 s deadline expires.
        co_await rt::with_deadline(now() + 5s, fail_after(1ms));
      } catch (const std::runtime_error&) {
        error_after = now() - start;
      }
    }(in_time, late, void_in_time, void_late, error_after);
  });
  EXPECT_EQ(in_time, 7);
  EXPECT_EQ(late, std::nullopt);
  EXPECT_TRUE(void_in_time);
  EXPECT_FALSE(void_late);
  EXPECT_GT(error_after, std::chrono::steady_clock::duration::zero());
  EXPECT_LT(error_after, 2s) << "an error must not wait for the deadline";
}

TEST(Deadline, CancellingTheTaskCancelsTheGuardedOperation) {
  std::atomic<bool> finished{false};
  Ended ended;
  auto handle = rt::spawn(
      [](std::atomic<bool>& finished) -> asio::awaitable<void> {
        // Cancelling the task reaches the guarded operation, so the task ends with
        // operation_aborted rather than a timeout result.
        co_await rt::with_deadline(std::chrono::steady_clock::now() + 10s, nothing_after(10s));
        finished = true;
      }(finished),
      ended.done());
  std::this_thread::sleep_for(20ms);
  handle.cancel();
  EXPECT_TRUE(aborted(ended.wait()));
  EXPECT_FALSE(finished);
}

TEST(Runtime, TaskKnowsWhenItsStepRunsOnTheCallingThread) {
  // The test's main thread never sets the worker flag; only runtime workers and standbys do.
  EXPECT_FALSE(rt::on_worker_thread());
  // The handle goes in through a shared future because spawn returns it only after the task has
  // been created.
  std::promise<rt::TaskHandle> handle_promise;
  auto handle_future = handle_promise.get_future().share();
  std::atomic<bool> inside{false};
  std::atomic<bool> worker{false};
  Ended ended;
  auto handle = rt::spawn(
      [](std::shared_future<rt::TaskHandle> self, std::atomic<bool>& inside,
         std::atomic<bool>& worker) -> asio::awaitable<void> {
        co_await rt::sleep_for(1ms);
        // Compares against the task's own strand, so the check is true only inside one of that
        // task's steps.
        inside = self.get().running_here();
        worker = rt::on_worker_thread();
      }(handle_future, inside, worker),
      ended.done());
  handle_promise.set_value(handle);
  EXPECT_EQ(ended.wait(), nullptr);
  EXPECT_TRUE(inside);
  EXPECT_TRUE(worker);
  EXPECT_FALSE(handle.running_here());
}

// Steps that block in application code on every worker do not hold the
// runtime up: a standby thread serves timers and other tasks meanwhile.
TEST(Runtime, WorkersBlockedInApplicationCodeLeaveTheRuntimeServed) {
  // One blocker per worker, each holding its worker in open.wait() without suspending.
  const auto blockers = static_cast<std::ptrdiff_t>(rt::worker_count());
  auto inside = std::make_shared<std::latch>(blockers);
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  for (std::ptrdiff_t i = 0; i < blockers; ++i) {
    rt::spawn([](std::shared_ptr<std::latch> inside,
                 std::shared_future<void> open) -> asio::awaitable<void> {
      // The last scope to enter brings the free-thread count to 0, which calls in a standby
      // thread.
      rt::BlockingScope blocking;
      inside->count_down();
      open.wait();
      co_return;
    }(inside, open));
  }
  inside->wait();
  Ended slept;
  // Only a standby can serve this timer, because every worker is stuck in a blocker.
  rt::spawn([]() -> asio::awaitable<void> { co_await rt::sleep_for(5ms); }(), slept.done());
  const bool served = slept.future.wait_for(5s) == std::future_status::ready;
  // Opened before the assertions, so the workers are released even if the check fails.
  gate->set_value();
  EXPECT_TRUE(served) << "nothing ran while every worker was blocked";
  if (served) {
    EXPECT_EQ(slept.future.get(), nullptr);
  }
}

// Once stopped for the exit, the runtime runs no further handler, while
// what was running when it stopped ends first.
TEST(RuntimeDeathTest, StopForExitRunsNoFurtherHandler) {
  // The threadsafe style re-executes the test binary for the death test rather than forking a
  // process that already has runtime threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<long> steps{0};
        std::atomic<bool> in_step{false};
        for (std::size_t i = 0; i < rt::worker_count(); ++i) {
          // Each worker gets one looping task, so handlers are running on every worker when the
          // stop arrives.
          rt::spawn(
              [](std::atomic<long>& steps, std::atomic<bool>& in_step) -> asio::awaitable<void> {
                for (;;) {
                  in_step = true;
                  ++steps;
                  in_step = false;
                  // Each zero-delay sleep posts a new handler, so `steps` counts handler runs. No
                  // further increase after stop_for_exit returns means no handler ran after the
                  // stop.
                  co_await rt::sleep_for(0ms);
                }
              }(steps, in_step));
        }
        while (steps < 1000) std::this_thread::yield();
        rt::stop_for_exit(5s);
        const long at_stop = steps;
        std::this_thread::sleep_for(50ms);
        std::_Exit(steps == at_stop && !in_step ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
