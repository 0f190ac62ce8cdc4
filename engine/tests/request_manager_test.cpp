// Requests against a scripted write path and device answers fed through
// the inbound road.
#include "solvane/engine/request_manager.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "dispatch.hpp"
#include "solvane/engine/reassembly.hpp"
#include "solvane/runtime/deadline.hpp"
#include "solvane/runtime/runtime.hpp"
#include "solvane/testing/device_frames.hpp"
#include "solvane/testing/fork_child.hpp"
#include "solvane/testing/run_task.hpp"

namespace solvane::engine {
namespace {

namespace rt = runtime;
using namespace std::chrono_literals;
using testing::bt_frame;
using testing::mcu_frame;

constexpr RequestDuration kLong{15, 0};

using solvane::testing::run;
using solvane::testing::start;

// What the fake write does with a frame.
struct Script {
  std::function<void(const std::string& device_id)> on_write;  // e.g. the device answers
  WriteOutcome outcome;
  std::chrono::milliseconds delay{0};
  std::atomic<int> writes{0};
  std::atomic<bool> stopped{false};   // cancelled in the middle
  std::atomic<bool> finished{false};  // ran to its end
  std::atomic<bool> told_answered{false};
};

asio::awaitable<WriteOutcome> scripted_write(std::shared_ptr<Script> s, std::string device_id,
                                             std::stop_token answered) {
  ++s->writes;
  if (s->delay.count() > 0) {
    try {
      co_await rt::sleep_for(s->delay);
    } catch (...) {
      s->stopped = true;
      throw;
    }
  }
  if (s->on_write) s->on_write(device_id);
  s->told_answered = answered.stop_requested();
  s->finished = true;
  co_return s->outcome;
}

WritePath path(std::shared_ptr<Script> s) {
  return [s](std::string device_id, Bytes, std::stop_token answered) {
    return scripted_write(s, std::move(device_id), std::move(answered));
  };
}

void answer_mcu(const std::string& device_id, std::uint32_t msg_id, std::int32_t error = 0) {
  proto::McuApp m;
  m.msg_id = msg_id;
  m.error = error;
  receive_device_data(device_id, mcu_frame(m));
}
void answer_bt(const std::string& device_id, std::uint32_t msg_id, std::int32_t error = 0) {
  proto::BtApp m;
  m.msg_id = msg_id;
  m.error = error;
  receive_device_data(device_id, bt_frame(m));
}

template <class Map>
bool pending(Map& map, const std::string& id, std::uint32_t msg_id) {
  return map.contains(PendingKey{id, msg_id});
}

// Polls for the entry (registration runs on a runtime thread).
void wait_until_pending(const std::string& id, std::uint32_t msg_id, bool bt = false) {
  auto there = [&] {
    return bt ? pending(request_manager().bt_pending, id, msg_id)
              : pending(request_manager().mcu_pending, id, msg_id);
  };
  for (int i = 0; i < 20000 && !there(); ++i) std::this_thread::sleep_for(100us);
  ASSERT_TRUE(there());
}

TEST(RequestDuration, ShortForm) {
  struct Case {
    RequestDuration d;
    const char* text;
  };
  for (const Case& c :
       {Case{{15, 0}, "15s"}, Case{{1, 500'000'000}, "1.5s"}, Case{{0, 1'000'000}, "1ms"},
        Case{{0, 250'000'000}, "250ms"}, Case{{2, 500'000}, "2.0005s"}, Case{{0, 1'500}, "1.5µs"},
        Case{{0, 7}, "7ns"}, Case{{0, 0}, "0ns"}}) {
    EXPECT_EQ(format_duration(c.d), c.text);
  }
  EXPECT_EQ(RequestDuration::from(1500ms), (RequestDuration{1, 500'000'000}));
}

TEST(RequestManager, ResponsesAndDeviceErrorCodes) {
  struct Case {
    bool bt;
    std::int32_t error;
    const char* failure;  // empty: success
  };
  const Case cases[] = {
      {false, 0, ""},
      {false, 4, "MCU response error BUSY device=0A:1B:2C:3D:4E:5F msgId={}"},
      {false, 12, "MCU response error 12 device=0A:1B:2C:3D:4E:5F msgId={}"},
      {false, -1, "MCU response error -1 device=0A:1B:2C:3D:4E:5F msgId={}"},
      {true, 0, ""},
      {true, 1, ""},
      {true, 7, "BT response error ERR_NOT_SUPPORTED device=0A:1B:2C:3D:4E:5F msgId={}"},
      {true, 8, "BT response error 8 device=0A:1B:2C:3D:4E:5F msgId={}"},
  };
  std::uint32_t msg_id = 100;
  for (const Case& c : cases) {
    ++msg_id;
    auto script = std::make_shared<Script>();
    script->on_write = [&](const std::string& id) {
      c.bt ? answer_bt(id, msg_id, c.error) : answer_mcu(id, msg_id, c.error);
    };
    std::string failure;
    if (c.bt) {
      auto r = run(request_bt(path(script), kLong, "0A:1B:2C:3D:4E:5F", {}, msg_id));
      if (!r)
        failure = r.error().message();
      else
        EXPECT_EQ(r->msg_id, msg_id);
    } else {
      auto r = run(request_mcu(path(script), kLong, "0A:1B:2C:3D:4E:5F", {}, msg_id));
      if (!r)
        failure = r.error().message();
      else
        EXPECT_EQ(r->msg_id, msg_id);
    }
    EXPECT_EQ(failure,
              std::string(c.failure).empty() ? "" : fmt::format(fmt::runtime(c.failure), msg_id))
        << c.error;
  }
}

// The other chip's envelope completes a waiter with a stub of its own type.
TEST(RequestManager, AnswerFromTheOtherChip) {
  auto script = std::make_shared<Script>();
  script->on_write = [](const std::string& id) {
    proto::BtApp info;
    info.msg_id = 9;
    info.device_info = proto::BtDeviceInfo{};
    receive_device_data(id, bt_frame(info));
  };
  auto r = run(request_mcu(path(script), kLong, "cross", {}, 9));
  ASSERT_TRUE(r);
  proto::McuApp stub;
  stub.msg_id = 9;
  EXPECT_EQ(*r, stub);
  script->on_write = [](const std::string& id) { answer_bt(id, 10, 3); };
  auto failed = run(request_mcu(path(script), kLong, "cross", {}, 10));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "BT response error ERR_DENIED device=cross msgId=10");
}

TEST(RequestManager, TimeoutRemovesTheEntryAndStopsTheWrite) {
  auto never = std::make_shared<Script>();
  auto r = run(request_mcu(path(never), RequestDuration{0, 1'000'000}, "quiet", {}, 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Timed out waiting 1ms for response device=quiet msgId=3");
  EXPECT_FALSE(pending(request_manager().mcu_pending, "quiet", 3));
  answer_mcu("quiet", 3);  // late: completes nothing

  // A write still running at the deadline is stopped.
  auto slow = std::make_shared<Script>();
  slow->delay = 10s;
  auto r2 = run(request_mcu(path(slow), RequestDuration{0, 5'000'000}, "quiet", {}, 4));
  ASSERT_FALSE(r2);
  EXPECT_TRUE(std::holds_alternative<RequestError::Timeout>(r2.error().kind));
  for (int i = 0; i < 1000 && !slow->stopped; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(slow->stopped);
}

// An answer that comes while the write is still going ends the request.
// The write is not cut short (what it sent is still logged); it is told
// that the device answered, so that it sends nothing again.
TEST(RequestManager, AnswerDuringTheWriteLetsTheWriteEndWithoutSendingAgain) {
  auto slow = std::make_shared<Script>();
  slow->delay = 300ms;
  auto request = start(request_mcu(path(slow), kLong, "eager", {}, 5));
  wait_until_pending("eager", 5);
  answer_mcu("eager", 5);
  auto r = request.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->msg_id, 5u);
  EXPECT_FALSE(pending(request_manager().mcu_pending, "eager", 5));
  for (int i = 0; i < 5000 && !slow->finished; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(slow->finished);
  EXPECT_FALSE(slow->stopped);
  EXPECT_TRUE(slow->told_answered);
  EXPECT_EQ(slow->writes, 1);
}

// A response that reached the channel wins over a deadline that passed
// before the request could look.
TEST(RequestManager, ResponseInTheChannelWinsOverThePassedDeadline) {
  static constexpr auto kTimeout = 20ms;
  static constexpr std::uint32_t kAttempts = 5;
  using Result = RequestResult<proto::McuApp>;
  // One attempt, on one strand, that answers the request only while it
  // still waits; returns whether it did. The request starts inside
  // co_spawn, on this thread: a thread held up for longer than the time-out
  // before the request's first look times it out, rightly, before anybody
  // answered it.
  auto attempt = [](std::uint32_t msg_id,
                    std::shared_ptr<std::promise<Result>> outcome) -> asio::awaitable<bool> {
    auto strand = co_await asio::this_coro::executor;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(strand,
                   request_mcu(path(std::make_shared<Script>()), RequestDuration::from(kTimeout),
                               "race", {}, msg_id),
                   [outcome, ended](std::exception_ptr, Result r) {
                     ended->store(true);
                     outcome->set_value(std::move(r));
                   });
    // Yield only until it has registered or ended: once it waits, any later
    // yield lets its deadline in first when this thread is held up for
    // longer than the time-out.
    while (!pending(request_manager().mcu_pending, "race", msg_id) && !ended->load()) {
      co_await asio::post(strand, asio::use_awaitable);
    }
    // The request runs only on this strand, which this holds from here on:
    // waiting now, it is still waiting when the answer reaches its channel.
    if (!pending(request_manager().mcu_pending, "race", msg_id)) co_return false;
    // It set its deadline in the step that registered it: no later than now.
    const auto deadline_passed = std::chrono::steady_clock::now() + kTimeout;
    answer_mcu("race", msg_id);
    // Hold the strand until the deadline has passed: the request resumes
    // with both the response and the passed deadline before it.
    while (std::chrono::steady_clock::now() <= deadline_passed) std::this_thread::sleep_for(1ms);
    co_return true;
  };
  // Each attempt ends, its request included, before the next one (or the
  // next repeat of this test, with the same ids) starts.
  for (std::uint32_t msg_id = 5; msg_id < 5 + kAttempts; ++msg_id) {
    auto outcome = std::make_shared<std::promise<Result>>();
    auto result = outcome->get_future();
    const bool answered = run(attempt(msg_id, outcome));
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    auto r = result.get();
    if (answered) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->msg_id, msg_id);
      return;
    }
    // Nobody answered it: it can only have timed out.
    ASSERT_FALSE(r) << "a request nobody answered got an answer";
    ASSERT_TRUE(std::holds_alternative<RequestError::Timeout>(r.error().kind))
        << r.error().message();
  }
  FAIL() << "none of " << kAttempts << " requests was still waiting when the test could answer "
         << "it: each timed out first, its thread held up for over " << kTimeout.count()
         << " ms before the request's first look";
}

TEST(RequestManager, WriteFailuresEndTheRequestUnlessTheyAreTimeouts) {
  auto sink = &testing::RecordingSink::install();
  log::set_max_level(log::Level::Debug);
  sink->take();

  auto broken = std::make_shared<Script>();
  broken->outcome = std::unexpected(WriteError{"No central adapter available"});
  auto r = run(request_mcu(path(broken), kLong, "0A:1B:2C:3D:4E:5F", {}, 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      "Failed to write request device=0A:1B:2C:3D:4E:5F msgId=3: No central adapter available");
  EXPECT_FALSE(pending(request_manager().mcu_pending, "0A:1B:2C:3D:4E:5F", 3));

  // A write the link judged timed out keeps waiting; the later response counts.
  auto timed_out = std::make_shared<Script>();
  timed_out->outcome = std::unexpected(WriteError{"write failed", /*timed_out=*/true});
  // The device answers once the request has seen the write fail.
  timed_out->on_write = [sink](const std::string& id) {
    std::thread([id, sink] {
      for (int i = 0; i < 20000 && !sink->has("solvane_sdk::proto::request_manager"); ++i) {
        std::this_thread::sleep_for(100us);
      }
      answer_bt(id, 8);
    }).detach();
  };
  auto late = run(request_bt(path(timed_out), kLong, "0A:1B:2C:3D:4E:5F", {}, 8));
  ASSERT_TRUE(late) << late.error().message();
  const auto warnings = sink->messages("solvane_sdk::proto::request_manager");
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "BT write acknowledgement timed out; waiting for protocol response "
                          "device=0A:1B:2C:3D:4E:5F msgId=8"});

  // A write path that throws fails the request instead of leaving it waiting.
  WritePath throwing = [](std::string, Bytes, std::stop_token) -> asio::awaitable<WriteOutcome> {
    throw std::runtime_error("boom");
  };
  auto thrown = run(request_mcu(throwing, kLong, "dev", {}, 4));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message(),
            "Failed to write request device=dev msgId=4: request send task failed: boom");
  log::set_max_level(log::Level::Off);
}

TEST(RequestManager, SameKeyClearsTheOlderRequest) {
  auto quiet = std::make_shared<Script>();
  auto first = start(request_mcu(path(quiet), kLong, "dup", {}, 11));
  wait_until_pending("dup", 11);
  auto second = start(request_mcu(path(quiet), kLong, "dup", {}, 11));
  const auto older = first.get();
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().message(), "Pending request cleared device=dup msgId=11");
  wait_until_pending("dup", 11);
  answer_mcu("dup", 11);
  EXPECT_TRUE(second.get());
}

TEST(RequestManager, ClearDeviceRequestsEndsOnlyThatDevice) {
  auto quiet = std::make_shared<Script>();
  const std::string upper = "0A:1B:2C:3D:4E:5F", lower = "0a:1b:2c:3d:4e:5f";
  auto mcu = start(request_mcu(path(quiet), kLong, upper, {}, 21));
  auto bt = start(request_bt(path(quiet), kLong, upper, {}, 22));
  auto other = start(request_mcu(path(quiet), kLong, lower, {}, 21));
  wait_until_pending(upper, 21);
  wait_until_pending(lower, 21);
  wait_until_pending(upper, 22, true);
  clear_device_requests(upper);
  EXPECT_EQ(mcu.get().error().message(), "Pending request cleared device=" + upper + " msgId=21");
  EXPECT_EQ(bt.get().error().message(), "Pending request cleared device=" + upper + " msgId=22");
  answer_mcu(lower, 21);
  EXPECT_TRUE(other.get());
}

// Many requests on several devices, answered from several threads in a
// random order: each gets its own response.
TEST(RequestManager, ManyConcurrentRequestsEachGetTheirOwnResponse) {
  constexpr int kDevices = 4, kPerDevice = 50;
  auto quiet = std::make_shared<Script>();
  std::vector<std::future<RequestResult<proto::McuApp>>> results;
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  for (int d = 0; d < kDevices; ++d) {
    for (int i = 0; i < kPerDevice; ++i) {
      const std::string id = "many-" + std::to_string(d);
      const std::uint32_t msg_id = 1000 + i;
      keys.emplace_back(id, msg_id);
      results.push_back(std::async(std::launch::async, [=] {
        return run(request_mcu(path(quiet), kLong, id, {}, msg_id));
      }));
    }
  }
  for (auto& [id, msg_id] : keys) wait_until_pending(id, msg_id);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  std::vector<std::thread> answerers;
  for (int t = 0; t < 4; ++t) {
    answerers.emplace_back([&, t] {
      for (std::size_t k = t; k < keys.size(); k += 4) answer_mcu(keys[k].first, keys[k].second);
    });
  }
  for (auto& a : answerers) a.join();
  for (std::size_t k = 0; k < results.size(); ++k) {
    auto r = results[k].get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->msg_id, 1000 + k % kPerDevice);
  }
}

// A request whose caller gave up takes its entry with it.
TEST(RequestManager, CancelledRequestLeavesNoEntry) {
  auto quiet = std::make_shared<Script>();
  auto give_up = [](std::shared_ptr<Script> s) -> asio::awaitable<bool> {
    auto r = co_await rt::with_deadline(std::chrono::steady_clock::now() + 5ms,
                                        request_mcu(path(s), kLong, "gone", {}, 31));
    co_return r.has_value();
  };
  EXPECT_FALSE(run(give_up(quiet)));
  EXPECT_FALSE(pending(request_manager().mcu_pending, "gone", 31));
}

// A fork child starts with none of the parent's pending requests: their
// waiters are tasks of the parent's runtime, which never run there. Kept,
// they were listed there, and an answer the child read for one went to a
// waiter of the parent, through a runtime that no longer runs. The child's
// own request with the same key is answered.
TEST(RequestManager, ForkChildStartsWithNoPendingRequests) {
  if (auto why = solvane::testing::fork_unsupported()) GTEST_SKIP() << *why;
  auto quiet = std::make_shared<Script>();
  auto parents = start(request_mcu(path(quiet), kLong, "forked", {}, 41));
  wait_until_pending("forked", 41);
  enum Fault { kListed = 1, kOwnUnanswered = 2 };
  const int faults = solvane::testing::exit_code_in_fork_child([&] {
    int found = pending(request_manager().mcu_pending, "forked", 41) ? kListed : 0;
    auto own = solvane::testing::spawn_future(request_mcu(path(quiet), kLong, "forked", {}, 41));
    for (int i = 0; i < 20000 && !pending(request_manager().mcu_pending, "forked", 41); ++i) {
      std::this_thread::sleep_for(100us);
    }
    answer_mcu("forked", 41);
    // A guard, not a measure: the answer is there at once.
    if (own.wait_for(10s) != std::future_status::ready || !own.get()) found |= kOwnUnanswered;
    return found;
  });
  ASSERT_NE(faults, -1) << "the child did not exit";
  EXPECT_EQ(faults & kListed, 0) << "the child lists the parent's pending request";
  EXPECT_EQ(faults & kOwnUnanswered, 0) << "the child's own request got no answer";

  // The parent's request is the parent's still.
  EXPECT_TRUE(pending(request_manager().mcu_pending, "forked", 41));
  answer_mcu("forked", 41);
  EXPECT_TRUE(parents.get());
}

}  // namespace
}  // namespace solvane::engine
