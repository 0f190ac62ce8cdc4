#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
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
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/k"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

HttpResult send_now(std::shared_ptr<WebClient> client, HttpRequest request) {
  return asio::co_spawn(runtime::executor(), send(std::move(client), std::move(request)),
                        asio::use_future)
      .get();
}

TEST(WebClient, ConnectTimeoutCoversTheTlsHandshake) {
  SilentPort port;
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
  auto result = send_now(
      *client,
      HttpRequest{.method = "GET", .url = "http://127.0.0.1:9/", .headers = {}, .body = {}});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("http"), std::string::npos) << result.error();
}

TEST(WebClient, CancellingTheTaskStopsTheTransfer) {
  SilentPort port;
  auto client = make_web_client({.connect_timeout = 60s, .total_timeout = 60s});
  ASSERT_TRUE(client);
  std::promise<std::string> ended;
  auto task = [](std::shared_ptr<WebClient> c, std::string url) -> asio::awaitable<void> {
    // Named: GCC 12 frees prvalue arguments of a co_await expression twice.
    HttpRequest request{.method = "GET", .url = std::move(url), .headers = {}, .body = {}};
    co_await send(std::move(c), std::move(request));
  };
  auto handle = runtime::spawn(task(*client, port.url()), [&](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
      ended.set_value("finished");
    } catch (const std::system_error& error) {
      ended.set_value(error.code() == asio::error::operation_aborted ? "aborted" : error.what());
    }
  });
  std::this_thread::sleep_for(100ms);
  handle.cancel();
  auto outcome = ended.get_future();
  // Without the wake-up the transfer would run into its 60 s time-out.
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "aborted");
}

}  // namespace
}  // namespace solvane::upload
