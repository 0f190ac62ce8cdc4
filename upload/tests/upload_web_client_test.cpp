/*
 * Runs the HTTPS client against a loopback socket that accepts connections but never answers, to
 * check time-outs, the https-only rule, cancellation and settings that must hold across reused
 * transfers. Requests run as coroutines on the runtime executor through send or send_prepared.
 * send_now blocks on a future for the result. The cancellation tests instead spawn with a
 * completion handler that records "finished", "aborted" or the error text in a promise, which the
 * test waits on for at most 20 s. Failures are checked by searching the error text for a keyword.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

#include "solvane/runtime/runtime.hpp"
#include "solvane/upload/web_client.hpp"

namespace solvane::upload {
namespace {

using namespace std::chrono_literals;

// A loopback port that takes connections (the kernel's backlog completes the
// handshake) and never says a word: TLS stalls at its first step.
class SilentPort {
 public:
  // The address is zero-initialised, so its port is 0 and the kernel picks a free one; getsockname
  // then reads the chosen port back.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  // The URL always uses https with the numeric loopback address, so the client reaches this socket
  // and stalls in TLS.
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/k"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The coroutine runs on the runtime executor while this thread waits. An exception thrown inside
// it is rethrown by get().
HttpResult send_now(std::shared_ptr<WebClient> client, HttpRequest request) {
  return asio::co_spawn(runtime::executor(), send(std::move(client), std::move(request)),
                        asio::use_future)
      .get();
}

TEST(WebClient, ConnectTimeoutCoversTheTlsHandshake) {
  SilentPort port;
  // With a 200 ms connect limit against a 60 s total, a "timeout" error shows that the connect
  // limit also bounds the TLS handshake the silent port never finishes.
  auto client = make_web_client({.connect_timeout = 200ms, .total_timeout = 60s});
  ASSERT_TRUE(client);
  auto result =
      send_now(*client, HttpRequest{.method = "GET", .url = port.url(), .headers = {}, .body = {}});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("timeout"), std::string::npos) << result.error();
}

TEST(WebClient, OnlyHttpsIsSpoken) {
  auto client = make_web_client();
  ASSERT_TRUE(client);
  // The only check is that the error text names http, so a plain-http URL must fail with a message
  // about its scheme.
  auto result = send_now(
      *client,
      HttpRequest{.method = "GET", .url = "http://127.0.0.1:9/", .headers = {}, .body = {}});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("http"), std::string::npos) << result.error();
}

TEST(WebClient, CancellingTheTaskStopsTheTransfer) {
  SilentPort port;
  // Both limits are 60 s, so only the cancellation can end this transfer within the 20 s wait.
  auto client = make_web_client({.connect_timeout = 60s, .total_timeout = 60s});
  ASSERT_TRUE(client);
  std::promise<std::string> ended;
  // The lambda takes its arguments by value, so the coroutine frame owns the client pointer and
  // the URL after the caller's temporaries are gone.
  auto task = [](std::shared_ptr<WebClient> c, std::string url) -> asio::awaitable<void> {
    // Named: GCC 12 frees prvalue arguments of a co_await expression twice.
    HttpRequest request{.method = "GET", .url = std::move(url), .headers = {}, .body = {}};
    co_await send(std::move(c), std::move(request));
  };
  // No exception is recorded as "finished", a system_error with operation_aborted as "aborted",
  // and any other system_error as its own text.
  auto handle = runtime::spawn(task(*client, port.url()), [&](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
      ended.set_value("finished");
    } catch (const std::system_error& error) {
      ended.set_value(error.code() == asio::error::operation_aborted ? "aborted" : error.what());
    }
  });
  // The pause lets the transfer reach the stalled handshake, so the cancel hits a running
  // transfer.
  std::this_thread::sleep_for(100ms);
  handle.cancel();
  auto outcome = ended.get_future();
  // Without the wake-up the transfer would run into its 60 s time-out.
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "aborted");
}

TEST(WebClient, EveryTransferOfAClientKeepsItsSettings) {
  // Handles are kept between transfers: what one request set must neither
  // stay for the next nor take the client's own settings away.
  SilentPort port;
  auto client = make_web_client({.connect_timeout = 200ms, .total_timeout = 60s});
  ASSERT_TRUE(client);
  // Each round alternates a PUT carrying a header and a 70000-byte body with a plain-http GET.
  // Every PUT must still hit the 200 ms connect limit, and every GET must still be refused for its
  // scheme.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto put = send_now(*client, HttpRequest{.method = "PUT",
                                             .url = port.url(),
                                             .headers = {{"Content-Type", "text/plain"}},
                                             .body = std::string(70000, 'b')});
    ASSERT_FALSE(put);
    EXPECT_NE(put.error().find("timeout"), std::string::npos) << put.error();
    auto plain = send_now(
        *client,
        HttpRequest{.method = "GET", .url = "http://127.0.0.1:9/", .headers = {}, .body = {}});
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("http"), std::string::npos) << plain.error();
  }
}

TEST(WebClient, AFailureToMakeTheRequestIsTheResultAsItIs) {
  auto client = make_web_client();
  ASSERT_TRUE(client);
  bool made = false;
  // The maker's error text must come back unchanged as the result's error, and made shows that the
  // maker was actually called.
  RequestMaker prepare = [&made]() -> std::expected<HttpRequest, std::string> {
    made = true;
    return std::unexpected(std::string("No such file or directory"));
  };
  auto result = asio::co_spawn(runtime::executor(), send_prepared(*client, std::move(prepare)),
                               asio::use_future)
                    .get();
  EXPECT_TRUE(made);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST(WebClient, WhatMakingTheRequestThrowsReachesTheCaller) {
  auto client = make_web_client();
  ASSERT_TRUE(client);
  // An exception thrown by the maker is not turned into an error text; it travels through the
  // coroutine into the future's get().
  RequestMaker prepare = []() -> std::expected<HttpRequest, std::string> {
    throw std::length_error("too large to hold");
  };
  auto pending = asio::co_spawn(runtime::executor(), send_prepared(*client, std::move(prepare)),
                                asio::use_future);
  EXPECT_THROW(pending.get(), std::length_error);
}

TEST(WebClient, CancellingBeforeTheTransferSendsNothing) {
  SilentPort port;
  auto client = make_web_client({.connect_timeout = 60s, .total_timeout = 60s});
  ASSERT_TRUE(client);
  std::promise<void> entered;
  std::promise<void> go_on;
  std::promise<std::string> ended;
  // entered tells the test the maker is running, and go_on holds the maker until the cancel has
  // been issued. The cancellation therefore lands after the request is made but before any
  // transfer starts.
  RequestMaker prepare = [&, url = port.url()]() -> std::expected<HttpRequest, std::string> {
    entered.set_value();
    go_on.get_future().wait();
    return HttpRequest{.method = "GET", .url = url, .headers = {}, .body = {}};
  };
  auto task = [](std::shared_ptr<WebClient> c, RequestMaker p) -> asio::awaitable<void> {
    co_await send_prepared(std::move(c), std::move(p));
  };
  auto handle = runtime::spawn(task(*client, std::move(prepare)), [&](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
      ended.set_value("finished");
    } catch (const std::system_error& error) {
      ended.set_value(error.code() == asio::error::operation_aborted ? "aborted" : error.what());
    }
  });
  // The order matters: wait until the maker runs, cancel, and only then release the maker, so the
  // cancel always comes before the transfer.
  entered.get_future().wait();
  handle.cancel();
  go_on.set_value();
  auto outcome = ended.get_future();
  // A transfer that started anyway would wait for the silent port's 60 s.
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "aborted");
}

}  // namespace
}  // namespace solvane::upload
