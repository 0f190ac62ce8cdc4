/*
 * Exercises the broadcast channel and the async mutex through the fixture's run, start and
 * wait_until helpers. The broadcast cases check the sixteen-slot capacity, the lag count, waking a
 * waiting receiver from another thread, and closing once the last sender is destroyed. The mutex
 * case checks that waiters get the lock in the order they queued.
 */
#include "common/async_mutex.hpp"
#include "common/broadcast.hpp"
#include "fixture.hpp"

namespace solvane::gattway::testing {
namespace {

// Trace: -1 is sent before any receiver exists and is dropped. Idle then sees 0 to 19 and 20,
// twenty-one values. Only sixteen fit, so it reads 5 through 20 and counts 0 to 4 as five lagged.
TEST(Broadcast, ReceiverThatFallsBehindReadsTheLatestSixteen) {
  Broadcast<int>::Sender sender(16);
  EXPECT_FALSE(sender.send(-1)) << "a value with no receiver is dropped";
  auto idle = sender.subscribe();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(sender.send(i));
  auto late = sender.subscribe();  // sees only what comes after it
  EXPECT_TRUE(sender.send(20));
  std::vector<int> got;
  while (auto v = idle.try_next()) got.push_back(*v);
  EXPECT_EQ(got.front(), 5);
  EXPECT_EQ(got.back(), 20);
  EXPECT_EQ(got.size(), 16u);
  EXPECT_EQ(idle.lagged(), 5u);
  EXPECT_EQ(run(late.next()), 20);
  EXPECT_FALSE(late.try_next());
}

// A clone is a second sender on the same channel. The receiver still gets 8 after the original is
// gone, and next yields nullopt only when the clone goes too.
TEST(Broadcast, WaitingReceiverWakesOnSendAndEndsWhenSendersAreGone) {
  auto sender = std::make_unique<Broadcast<int>::Sender>(16);
  auto receiver = sender->subscribe();
  auto clone = std::make_unique<Broadcast<int>::Sender>(*sender);
  auto first = start(receiver.next());
  std::thread([&] { clone->send(7); }).join();
  EXPECT_EQ(first.get(), 7);
  auto end = start(receiver.next());
  sender.reset();
  clone->send(8);
  EXPECT_EQ(end.get(), 8);
  auto closed = start(receiver.next());
  clone.reset();  // the last sender: the channel closes
  EXPECT_EQ(closed.get(), std::nullopt);
}

TEST(AsyncMutex, WaitersAreServedInOrder) {
  AsyncMutex mutex;
  std::vector<int> order;
  std::mutex order_mutex;
  auto holder = std::make_shared<std::promise<void>>();
  auto release = holder->get_future();
  std::promise<void> locked;
  auto first = start([](AsyncMutex& m, std::promise<void>& locked,
                        std::future<void>& release) -> asio::awaitable<int> {
    auto guard = co_await m.lock();
    locked.set_value();
    co_await runtime::run_blocking([&release] { release.wait(); });
    co_return 0;
  }(mutex, locked, release));
  locked.get_future().wait();
  // Queue three waiters one after another behind the holder.
  std::vector<std::future<int>> waiters;
  for (int i = 1; i <= 3; ++i) {
    // Waiter i starts only once waiter i-1 is counted in waiting().
    wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(i - 1); });
    waiters.push_back(start(
        [](AsyncMutex& m, int i, std::vector<int>& order, std::mutex& om) -> asio::awaitable<int> {
          auto guard = co_await m.lock();
          std::lock_guard lock(om);
          order.push_back(i);
          co_return i;
        }(mutex, i, order, order_mutex)));
    // Waiting for waiter i to be counted before the next one starts fixes the queue order at 1, 2,
    // 3.
    wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(i); });
  }
  holder->set_value();
  EXPECT_EQ(first.get(), 0);
  for (auto& w : waiters) w.get();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(mutex.waiting(), 0u);
}

}  // namespace
}  // namespace solvane::gattway::testing
