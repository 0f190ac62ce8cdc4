// The runtime's channels, select and async mutex, each on its own.
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "solvane/runtime/async_mutex.hpp"
#include "solvane/runtime/broadcast.hpp"
#include "solvane/runtime/deadline.hpp"
#include "solvane/runtime/oneshot.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/runtime/select.hpp"
#include "solvane/testing/run_task.hpp"

namespace rt = solvane::runtime;
using namespace std::chrono_literals;

namespace {

using solvane::testing::run;

template <class T>
asio::awaitable<std::optional<std::expected<T, rt::Closed>>> recv_until(
    rt::OneshotReceiver<T>& rx, std::chrono::milliseconds limit) {
  co_return co_await rt::with_deadline(std::chrono::steady_clock::now() + limit, rx.recv());
}

}  // namespace

TEST(Oneshot, ValueSentFromAnotherThreadWakesTheWaiter) {
  auto [tx, rx] = rt::oneshot_channel<std::string>();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(tx.send("hello"));
  });
  auto got = run(recv_until(rx, 5s));
  sender.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "hello");
  // Taken once: the channel is closed afterwards.
  EXPECT_EQ(rx.try_recv().error(), rt::TryRecv::Closed);
}

TEST(Oneshot, DroppedSenderClosesAndDroppedReceiverGivesTheValueBack) {
  {
    auto [tx, rx] = rt::oneshot_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), rt::TryRecv::Empty);
    { auto gone = std::move(tx); }
    auto got = run(recv_until(rx, 5s));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error(), rt::Closed{});
  }
  {
    auto [tx, rx] = rt::oneshot_channel<int>();
    EXPECT_TRUE(tx.feeds(rx));
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.receiver_gone());
    auto back = tx.send(7);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), 7);
  }
}

// A wait cut short by a deadline must not lose a value sent afterwards.
TEST(Oneshot, CancelledWaitKeepsTheValueForTheNextOne) {
  auto [tx, rx] = rt::oneshot_channel<int>();
  EXPECT_FALSE(run(recv_until(rx, 5ms)).has_value());
  auto ready_until = [](rt::OneshotReceiver<int>& rx) -> asio::awaitable<bool> {
    co_return co_await rt::with_deadline(std::chrono::steady_clock::now() + 5ms, rx.ready());
  };
  EXPECT_FALSE(run(ready_until(rx)));
  EXPECT_TRUE(tx.send(3));
  EXPECT_TRUE(run(ready_until(rx)));  // ready() takes nothing
  auto got = run(recv_until(rx, 5s));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 3);
}

TEST(Broadcast, EveryReceiverSeesEveryValueInOrderThenClosed) {
  auto [tx, rx1] = rt::broadcast_channel<int>();
  auto rx2 = tx.subscribe();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tx.send(int{i}).value(), 2u);
  auto drain = [](rt::BroadcastReceiver<int>& rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    for (;;) {
      auto v = co_await rx.recv();
      if (!v) {
        EXPECT_TRUE(std::holds_alternative<rt::BroadcastClosed>(v.error()));
        co_return seen;
      }
      seen.push_back(*v);
    }
  };
  { auto gone = std::move(tx); }
  EXPECT_EQ(run(drain(rx1)), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(run(drain(rx2)), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissedAndGoesOnFromTheOldest) {
  auto [tx, rx] = rt::broadcast_channel<int>();
  for (int i = 0; i < 20; ++i) tx.send(int{i});
  auto first = run(rx.recv());
  ASSERT_FALSE(first);
  EXPECT_EQ(std::get<rt::BroadcastLagged>(first.error()).missed, 4u);
  EXPECT_EQ(run(rx.recv()).value(), 4);
  // A late subscriber sees only what is sent after it subscribed.
  auto late = tx.subscribe();
  tx.send(99);
  EXPECT_EQ(run(late.recv()).value(), 99);
}

// The backend's channels: a sender made before anyone listens, values sent
// from platform threads, several senders of which the last closes it.
TEST(Broadcast, WaitingReceiverWakesOnSendFromAnotherThreadAndEndsWithTheLastSender) {
  auto sender = std::make_unique<rt::BroadcastSender<int>>(rt::broadcast_sender<int>());
  EXPECT_FALSE(sender->send(-1)) << "a value with no receiver is dropped";
  auto receiver = sender->subscribe();
  EXPECT_EQ(sender->receiver_count(), 1u);
  EXPECT_FALSE(receiver.try_recv()) << "nothing held: try_recv would wait";
  auto clone = std::make_unique<rt::BroadcastSender<int>>(*sender);
  auto first = std::async(std::launch::async, [&] { return run(receiver.recv()); });
  std::thread([&] { clone->send(7); }).join();
  EXPECT_EQ(first.get().value(), 7);
  sender.reset();
  clone->send(8);
  EXPECT_EQ(run(receiver.recv()).value(), 8);
  auto closed = std::async(std::launch::async, [&] { return run(receiver.recv()); });
  clone.reset();  // the last sender: the channel closes
  auto end = closed.get();
  ASSERT_FALSE(end);
  EXPECT_TRUE(std::holds_alternative<rt::BroadcastClosed>(end.error()));
}

TEST(Broadcast, SendWithoutReceiversGivesTheValueBack) {
  auto [tx, rx] = rt::broadcast_channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.send(5).error(), 5);
}

TEST(Select, FirstToFinishWinsAndTheOtherIsStopped) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto slow = [](std::shared_ptr<std::atomic<bool>> stopped) -> asio::awaitable<int> {
    try {
      co_await rt::sleep_for(10s);
    } catch (...) {
      *stopped = true;
      throw;
    }
    co_return 1;
  };
  auto fast = []() -> asio::awaitable<std::string> {
    co_await rt::sleep_for(1ms);
    co_return "fast";
  };
  auto result = run(rt::select_first(slow(stopped), fast()));
  ASSERT_EQ(result.index(), 1u);
  EXPECT_EQ(std::get<1>(result), "fast");
  EXPECT_TRUE(*stopped);

  auto failing = []() -> asio::awaitable<int> {
    throw std::runtime_error("broken");
    co_return 0;
  };
  EXPECT_THROW(run(rt::select_first(failing(), slow(stopped))), std::runtime_error);
}

TEST(Alarm, EachRingsAtItsOwnDeadlineAndADroppedOneNever) {
  using Clock = std::chrono::steady_clock;
  auto body = []() -> asio::awaitable<void> {
    const auto start = Clock::now();
    // Made latest first: the shared timer, armed for 20 s, must be moved
    // forward by each new one, or nothing would ring for 20 s.
    const std::chrono::milliseconds after[] = {20s, 60ms, 30ms};
    std::vector<std::shared_ptr<rt::Notify>> wakes;
    std::vector<std::unique_ptr<rt::Alarm>> alarms;
    for (auto delay : after) {
      wakes.push_back(std::make_shared<rt::Notify>());
      alarms.push_back(std::make_unique<rt::Alarm>(start + delay, wakes.back()));
    }
    // The earliest of all, dropped before its time.
    auto dropped = std::make_shared<rt::Notify>();
    { rt::Alarm gone(start + 10ms, dropped); }
    for (std::size_t i : {2u, 1u}) {
      EXPECT_TRUE(co_await rt::with_deadline(start + 10s, wakes[i]->wait())) << after[i].count();
      EXPECT_GE(Clock::now(), start + after[i]) << after[i].count();
    }
    EXPECT_FALSE(co_await rt::with_deadline(Clock::now() + 30ms, dropped->wait()));
    // One made while only the 20 s alarm is left is rung in its time.
    auto late = std::make_shared<rt::Notify>();
    rt::Alarm again(Clock::now() + 5ms, late);
    EXPECT_TRUE(co_await rt::with_deadline(start + 10s, late->wait()));
  };
  run(body());
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  rt::AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  // The waiters start on the calling task's strand in the order spawned, so
  // each has queued before the next begins and before the lock is freed.
  auto scenario = [](rt::AsyncMutex& m,
                     rt::AsyncMutex::Guard held) -> asio::awaitable<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    auto order = std::make_shared<std::vector<int>>();
    auto all_done = std::make_shared<rt::Notify>();
    auto waiter = [](rt::AsyncMutex& m, int id, std::shared_ptr<std::vector<int>> order,
                     std::shared_ptr<rt::Notify> done) -> asio::awaitable<void> {
      auto guard = co_await m.lock();
      co_await rt::sleep_for(1ms);  // hold it across a suspension
      order->push_back(id);
      if (order->size() == 4) done->notify();
    };
    for (int i = 0; i < 4; ++i) asio::co_spawn(ex, waiter(m, i, order, all_done), asio::detached);
    co_await asio::post(ex, asio::use_awaitable);
    held.reset();
    co_await all_done->wait();
    co_return *order;
  };
  EXPECT_EQ(run(scenario(mutex, std::move(*held))), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(mutex.try_lock());
}

// A waiter that gives up must not keep the lock it was about to get.
TEST(AsyncMutex, CancelledWaiterPassesTheLockOn) {
  rt::AsyncMutex mutex;
  auto held = mutex.try_lock();
  auto give_up = [](rt::AsyncMutex& m) -> asio::awaitable<bool> {
    auto got = co_await rt::with_deadline(std::chrono::steady_clock::now() + 5ms, m.lock());
    co_return got.has_value();
  };
  EXPECT_FALSE(run(give_up(mutex)));
  held->reset();
  auto take = [](rt::AsyncMutex& m) -> asio::awaitable<bool> {
    auto got = co_await rt::with_deadline(std::chrono::steady_clock::now() + 5s, m.lock());
    co_return got.has_value();
  };
  EXPECT_TRUE(run(take(mutex)));
  EXPECT_TRUE(mutex.try_lock());
}
