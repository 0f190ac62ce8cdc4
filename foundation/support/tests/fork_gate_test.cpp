#include "solvane/support/fork_gate.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace solvane::support {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The child's exit code, or -1 when it has not ended within the deadline
// (it is then killed, so that a hung child fails the test instead of
// hanging it).
int exit_code_of(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child then passes the gate itself: it starts a gate of its own rather
// than inheriting one closed for the fork.
pid_t fork_a_child_that_reports(const std::atomic<int>& step) {
  const pid_t pid = fork();
  if (pid == 0) {
    { std::shared_lock gate(fork_gate()); }
    _exit(step.load());
  }
  return pid;
}

TEST(ForkGate, ForkWaitsForTheCallUnderWay) {
  if (kSanitized) GTEST_SKIP() << "fork with running threads is not safe under the sanitizers";
  std::atomic<int> step{0};
  std::promise<void> forking;
  std::thread holder([&, forking_soon = forking.get_future()]() mutable {
    std::shared_lock gate(fork_gate());
    step = 1;
    forking_soon.wait();
    // Long enough for an ungated fork to catch the call in its middle.
    std::this_thread::sleep_for(50ms);
    step = 2;
  });
  while (step.load() == 0) std::this_thread::yield();
  forking.set_value();
  const pid_t pid = fork_a_child_that_reports(step);
  ASSERT_GT(pid, 0);
  holder.join();
  // 1: forked inside the call; -1: the child could not pass its gate.
  EXPECT_EQ(exit_code_of(pid), 2);
}

// Holders that overlap, so the gate is never free of them: a gate that let
// new holders past a waiting fork would keep the fork waiting for ever.
TEST(ForkGate, AWaitingForkKeepsNewHoldersOut) {
  if (kSanitized) GTEST_SKIP() << "fork with running threads is not safe under the sanitizers";
  std::atomic<bool> stop{false};
  std::atomic<int> holding{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < 4; ++i) {
    holders.emplace_back([&] {
      while (!stop) {
        std::shared_lock gate(fork_gate());
        holding++;
        const auto until = std::chrono::steady_clock::now() + 200us;
        while (std::chrono::steady_clock::now() < until) {
        }
        holding--;
      }
    });
  }
  while (holding.load() == 0) std::this_thread::yield();
  std::atomic<int> step{3};
  auto forked = std::async(std::launch::async, [&] { return fork_a_child_that_reports(step); });
  const bool in_time = forked.wait_for(30s) == std::future_status::ready;
  stop = true;  // lets a starved fork through, so that the test ends
  for (auto& t : holders) t.join();
  const pid_t pid = forked.get();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(exit_code_of(pid), 3);
  EXPECT_TRUE(in_time) << "the fork waited behind a stream of holders";
}

// Forks of two threads at once, or nested on one thread: the second close
// must not wait for the first fork (its thread may need what the second
// forking thread holds), and holders stay out until both are done.
TEST(ForkGate, ForksUnderWayShareTheClosedGate) {
  static ForkGate gate;  // its state is never freed, as threads may pass a gate at exit
  gate.close_for_fork();
  auto second = std::async(std::launch::async, [&] { gate.close_for_fork(); });
  if (second.wait_for(30s) != std::future_status::ready) {
    gate.reopen_in_parent();  // lets it through, so that the test ends
    FAIL() << "a close waited for the fork under way";
  }
  auto holder = std::async(std::launch::async, [&] { std::shared_lock held(gate); });
  gate.reopen_in_parent();
  EXPECT_TRUE(gate.closed());
  EXPECT_EQ(holder.wait_for(50ms), std::future_status::timeout) << "in with a fork under way";
  gate.reopen_in_parent();
  EXPECT_EQ(holder.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(gate.closed());
}

}  // namespace
}  // namespace solvane::support
