// The HTTPS client of one store configuration, over libcurl: peer and host
// verification on, no redirects, HTTPS only, no signals. Connections, TLS
// sessions and name lookups are shared by every request of one client.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace solvane::upload {

struct WebClientSettings {
  std::chrono::milliseconds connect_timeout{5000};  // TLS handshake included
  std::chrono::milliseconds total_timeout{10000};   // whole request and response
};

struct HttpRequest {
  std::string method;  // "GET" or "PUT"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // PUT only
  bool read_body = true;  // whether a 2xx answer's body is wanted
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Failure text of the transfer (libcurl's own description).
using HttpResult = std::expected<HttpResponse, std::string>;

class WebClient;

// Creates a client; the CA bundle is CURL_CA_BUNDLE, else SSL_CERT_FILE,
// else the system store. Fails with a text when libcurl cannot start.
std::expected<std::shared_ptr<WebClient>, std::string> make_web_client(
    WebClientSettings settings = {});

// A new client with the settings and CA bundle `original` was made with (not
// the environment now). Touches none of the original's libcurl state, so a
// fork child may make its own client like one it inherited.
std::expected<std::shared_ptr<WebClient>, std::string> make_web_client_like(
    const WebClient& original);

// Sends `request` from a blocking-pool thread and resumes the caller on its
// own executor. Cancelling the calling task stops the transfer promptly
// (the wait is woken, the connection dropped) and throws operation_aborted.
asio::awaitable<HttpResult> send(std::shared_ptr<WebClient> client, HttpRequest request);

// As send, with the request made by `prepare` on the blocking-pool thread
// just before the transfer: reading a body there saves a second trip to the
// pool. A failure of `prepare` is the result as it is, with no transfer.
using RequestMaker = std::function<std::expected<HttpRequest, std::string>()>;
asio::awaitable<HttpResult> send_prepared(std::shared_ptr<WebClient> client, RequestMaker prepare);

// "403 Forbidden": the code and its standard reason phrase, or
// "<unknown status code>" for a code without one.
std::string status_text(long status);

}  // namespace solvane::upload
