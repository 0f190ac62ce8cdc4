#include "solvane/engine/request_manager.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <asio/error.hpp>
#include <system_error>

#include "solvane/log/log.hpp"
#include "solvane/proto/enum_text.hpp"
#include "solvane/runtime/deadline.hpp"
#include "solvane/runtime/runtime.hpp"

namespace solvane::engine {
namespace {

constexpr const char* kTarget = "solvane_sdk::proto::request_manager";
using Clock = std::chrono::steady_clock;

// Digits of `frac` (of `width` digits) after the point, trailing zeros
// dropped; empty when all are zero.
std::string fraction(std::uint64_t frac, int width) {
  if (frac == 0) return {};
  std::string digits = fmt::format("{:0{}}", frac, width);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

Clock::time_point deadline_after(RequestDuration timeout) {
  const auto now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  // A deadline the clock cannot hold becomes 30 years from now.
  if (timeout.secs >= static_cast<std::uint64_t>(room.count())) {
    return now + std::chrono::seconds(946'080'000);
  }
  return now + std::chrono::seconds(timeout.secs) + std::chrono::nanoseconds(timeout.nanos);
}

// The write's outcome for its request. The request is woken only when the
// write did not succeed (it failed, or its task ended without an outcome):
// a frame written changes nothing for the request until the response comes.
struct WriteReport {
  runtime::OneshotSender<WriteOutcome> done;
  std::shared_ptr<runtime::Notify> wake;

  WriteReport(runtime::OneshotSender<WriteOutcome> done, std::shared_ptr<runtime::Notify> wake)
      : done(std::move(done)), wake(std::move(wake)) {}
  WriteReport(WriteReport&&) noexcept = default;
  ~WriteReport() {
    if (!wake) return;
    done = {};  // closed before the wake-up, so the request finds it closed
    wake->notify();
  }

  void send(WriteOutcome outcome) {
    const bool written = outcome.has_value();
    done.send(std::move(outcome));
    if (!written) wake->notify();
    wake.reset();
  }
};

// Runs the write and reports its outcome; a failure of the task itself
// becomes a write error, so the request never waits for nothing.
asio::awaitable<void> send_request(WritePath write, std::string device_id, Bytes frame,
                                   std::stop_token answered, WriteReport report) {
  WriteOutcome outcome;
  try {
    outcome = co_await write(std::move(device_id), std::move(frame), std::move(answered));
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    outcome = std::unexpected(WriteError{fmt::format("request send task failed: {}", e.what())});
  } catch (const std::exception& e) {
    outcome = std::unexpected(WriteError{fmt::format("request send task failed: {}", e.what())});
  }
  report.send(std::move(outcome));
}

template <class Response>
asio::awaitable<RequestResult<Response>> request(PendingMap<Response>& map, const char* chip,
                                                 WritePath write, RequestDuration timeout,
                                                 std::string device_id, Bytes frame,
                                                 std::uint32_t msg_id) {
  using Receiver = typename PendingMap<Response>::Receiver;
  // The response, the write's outcome and the deadline all wake this one
  // task, which then looks at each: one wait instead of a select over
  // several, which would spawn a task per branch.
  auto wake = std::make_shared<runtime::Notify>();
  auto [tx, rx] = runtime::oneshot_channel<RequestResult<Response>>(wake);
  const PendingKey key{device_id, msg_id};
  // Registered before the first byte is written, so no response is too early.
  map.insert(key, std::move(tx));
  // However this request ends (cancelled and dropped included), its entry
  // goes with it, unless a newer request with the same key owns it now.
  struct OwnEntry {
    PendingMap<Response>& map;
    const PendingKey& key;
    const Receiver& rx;
    ~OwnEntry() { map.remove_own(key, rx); }
  } own{map, key, rx};

  auto [done_tx, done_rx] = runtime::oneshot_channel<WriteOutcome>();
  std::stop_source answered;
  const runtime::TaskHandle send =
      runtime::spawn(send_request(std::move(write), device_id, std::move(frame),
                                  answered.get_token(), WriteReport(std::move(done_tx), wake)));
  const Clock::time_point deadline = deadline_after(timeout);
  const runtime::Alarm alarm(deadline, wake);
  bool written = false;
  // A write still going when the request ends without an answer is
  // stopped, so that its retry cannot send the command a second time.
  auto end_write = [&] {
    if (written) return;
    auto outcome = done_rx.try_recv();
    if (!outcome && outcome.error() == runtime::TryRecv::Empty) send.cancel();
  };

  for (;;) {
    // A response already there wins over a write outcome or a deadline
    // that came at the same time. The device has the frame then: a write
    // still going ends as it will and is logged, but sends nothing again.
    if (auto got = rx.try_recv()) {
      answered.request_stop();
      co_return std::move(*got);
    } else if (got.error() == runtime::TryRecv::Closed) {
      end_write();
      co_return std::unexpected(RequestError{RequestError::Cleared{key.device_id, key.msg_id}});
    }
    if (!written) {
      if (auto outcome = done_rx.try_recv()) {
        written = true;
        if (!*outcome && outcome->error().timed_out) {
          SOLVANE_LOG(log::Level::Warn, kTarget,
                      "{} write acknowledgement timed out; waiting for protocol response "
                      "device={} msgId={}",
                      chip, device_id, msg_id);
        } else if (!*outcome) {
          map.remove_own(key, rx);
          co_return std::unexpected(
              RequestError{RequestError::WriteFailed{device_id, msg_id, outcome->error().message}});
        }
      } else if (outcome.error() == runtime::TryRecv::Closed) {
        map.remove_own(key, rx);
        co_return std::unexpected(RequestError{RequestError::WriteFailed{
            device_id, msg_id, "request send task ended without a result"}});
      }
    }
    if (Clock::now() >= deadline) {
      map.remove_own(key, rx);
      if (auto late = rx.try_recv()) {
        answered.request_stop();
        co_return std::move(*late);
      }
      end_write();
      co_return std::unexpected(
          RequestError{RequestError::Timeout{key.device_id, key.msg_id, timeout}});
    }
    co_await wake->wait();
  }
}

template <class Response>
void clear_pending(PendingMap<Response>& map, std::string_view device_id, std::uint32_t msg_id) {
  auto sender = map.take(PendingKey{std::string(device_id), msg_id});
  if (sender) {
    sender->send(
        std::unexpected(RequestError{RequestError::Cleared{std::string(device_id), msg_id}}));
  }
}

template <class Response, class Matches>
void clear_where(PendingMap<Response>& map, const Matches& matches) {
  for (const PendingKey& key : map.keys_where(matches)) {
    if (auto sender = map.take(key)) {
      sender->send(std::unexpected(RequestError{RequestError::Cleared{key.device_id, key.msg_id}}));
    }
  }
}

}  // namespace

RequestDuration RequestDuration::from(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return {};
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  return {static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>((d - secs).count())};
}

std::string format_duration(RequestDuration d) {
  if (d.secs > 0) return fmt::format("{}{}s", d.secs, fraction(d.nanos, 9));
  if (d.nanos >= 1'000'000) {
    return fmt::format("{}{}ms", d.nanos / 1'000'000, fraction(d.nanos % 1'000'000, 6));
  }
  if (d.nanos >= 1'000) return fmt::format("{}{}µs", d.nanos / 1'000, fraction(d.nanos % 1'000, 3));
  return fmt::format("{}ns", d.nanos);
}

std::string RequestError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Timeout>) {
          return fmt::format("Timed out waiting {} for response device={} msgId={}",
                             format_duration(e.timeout), e.device_id, e.msg_id);
        } else if constexpr (std::is_same_v<E, ResponseError>) {
          return fmt::format("{} response error {} device={} msgId={}",
                             e.target == RequestTarget::MCU ? "MCU" : "BT", e.code_name,
                             e.device_id, e.msg_id);
        } else if constexpr (std::is_same_v<E, Cleared>) {
          return fmt::format("Pending request cleared device={} msgId={}", e.device_id, e.msg_id);
        } else {
          return fmt::format("Failed to write request device={} msgId={}: {}", e.device_id,
                             e.msg_id, e.error);
        }
      },
      kind);
}

std::size_t PendingKeyHash::operator()(const PendingKey& key) const {
  const std::size_t h = std::hash<std::string>{}(key.device_id);
  return h ^ (std::hash<std::uint32_t>{}(key.msg_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

namespace {

RequestManager* g_manager = nullptr;  // set once, before the fork handlers exist

// A fork child starts with no pending requests: their waiters are tasks of
// the parent's runtime, and a response the child reads must not go to them.
//
// A fork made from Python waits here holding the interpreter lock, so nothing
// done under the maps' locks may need that lock: no call into Python or its
// allocator, no log record (the sink may hand it to Python), no release of a
// Python object.
void lock_requests_for_fork() {
  g_manager->mcu_pending.lock_for_fork();
  g_manager->bt_pending.lock_for_fork();
}
void unlock_requests_in_parent() {
  g_manager->bt_pending.unlock_in_parent();
  g_manager->mcu_pending.unlock_in_parent();
}
void forget_requests_in_child() {
  g_manager->bt_pending.forget_in_child();
  g_manager->mcu_pending.forget_in_child();
}

}  // namespace

RequestManager& request_manager() {
  static const bool created = [] {
    g_manager = new RequestManager();  // never destroyed: tasks may outlive main
    pthread_atfork(lock_requests_for_fork, unlock_requests_in_parent, forget_requests_in_child);
    return true;
  }();
  (void)created;
  return *g_manager;
}

asio::awaitable<RequestResult<proto::McuApp>> request_mcu(WritePath write, RequestDuration timeout,
                                                          std::string device_id, Bytes frame,
                                                          std::uint32_t msg_id) {
  return request<proto::McuApp>(request_manager().mcu_pending, "MCU", std::move(write), timeout,
                                std::move(device_id), std::move(frame), msg_id);
}

asio::awaitable<RequestResult<proto::BtApp>> request_bt(WritePath write, RequestDuration timeout,
                                                        std::string device_id, Bytes frame,
                                                        std::uint32_t msg_id) {
  return request<proto::BtApp>(request_manager().bt_pending, "BT", std::move(write), timeout,
                               std::move(device_id), std::move(frame), msg_id);
}

void clear_mcu_pending(std::string_view device_id, std::uint32_t msg_id) {
  clear_pending(request_manager().mcu_pending, device_id, msg_id);
}
void clear_bt_pending(std::string_view device_id, std::uint32_t msg_id) {
  clear_pending(request_manager().bt_pending, device_id, msg_id);
}
void clear_device_requests(std::string_view device_id) {
  clear_requests_where([device_id](std::string_view id) { return id == device_id; });
}
void clear_requests_where(const std::function<bool(std::string_view device_id)>& matches) {
  clear_where(request_manager().mcu_pending, matches);
  clear_where(request_manager().bt_pending, matches);
}

RequestResult<proto::McuApp> check_mcu_response(std::string_view device_id,
                                                proto::McuApp response) {
  if (response.error == 0) return response;
  return std::unexpected(RequestError{RequestError::ResponseError{
      RequestTarget::MCU, response.msg_id, std::string(device_id),
      fmt::to_string(proto::enum_text(proto::McuErrorCode::descriptor(), response.error))}});
}

RequestResult<proto::BtApp> check_bt_response(std::string_view device_id, proto::BtApp response) {
  if (response.error == 0 || response.error == 1) return response;
  return std::unexpected(RequestError{RequestError::ResponseError{
      RequestTarget::BT, response.msg_id, std::string(device_id),
      fmt::to_string(proto::enum_text(proto::BtErrorCode::descriptor(), response.error))}});
}

}  // namespace solvane::engine
