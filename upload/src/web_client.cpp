#include "solvane/upload/web_client.hpp"

#include <curl/curl.h>
#include <cxxabi.h>
#include <fmt/format.h>

#include <array>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "solvane/runtime/runtime.hpp"
#include "solvane/support/fork_gate.hpp"

namespace solvane::upload {

// A multi handle with the easy handle it runs; the pair is taken by one
// transfer at a time.
struct Lane {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

class WebClient {
 public:
  WebClient(CURLSH* share, WebClientSettings settings, std::string ca_bundle)
      : share_(share), settings_(settings), ca_bundle_(std::move(ca_bundle)) {}
  ~WebClient() {
    // Closes the pooled TLS connections, on whichever thread drops the last
    // reference. Easy handles first: the share cannot go while one still
    // uses it.
    std::shared_lock gate(support::fork_gate());
    for (const Lane& lane : idle_) curl_easy_cleanup(lane.easy);
    for (const Lane& lane : idle_) curl_multi_cleanup(lane.multi);
    curl_share_cleanup(share_);
  }
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  CURLSH* share() const { return share_; }
  const WebClientSettings& settings() const { return settings_; }
  const std::string& ca_bundle() const { return ca_bundle_; }

  // libcurl's share callbacks: one mutex per kind of shared data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // Handles are kept between transfers: a multi handle costs a socket pair
  // and its tables, an easy handle its buffers, both a noticeable share of a
  // small request.
  std::optional<Lane> take_lane() {
    {
      std::lock_guard lock(idle_mutex_);
      if (!idle_.empty()) {
        Lane lane = idle_.back();
        idle_.pop_back();
        return lane;
      }
    }
    std::shared_lock gate(support::fork_gate());
    Lane lane{curl_multi_init(), curl_easy_init()};
    if (lane.multi && lane.easy) return lane;
    if (lane.easy) curl_easy_cleanup(lane.easy);
    if (lane.multi) curl_multi_cleanup(lane.multi);
    return std::nullopt;
  }
  void give_back(Lane lane) {
    std::lock_guard lock(idle_mutex_);
    idle_.push_back(lane);
  }

 private:
  std::mutex idle_mutex_;
  std::vector<Lane> idle_;
  CURLSH* share_;
  WebClientSettings settings_;
  std::string ca_bundle_;
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* client) {
  static_cast<WebClient*>(client)->locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* client) {
  static_cast<WebClient*>(client)->locks[data].unlock();
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One transfer on a multi handle of its own while it runs, so that a cancel
// from another thread can wake the wait at once. It keeps its client, whose
// multi handles a late wake-up may still touch.
class Transfer {
 public:
  explicit Transfer(std::shared_ptr<WebClient> client) : client_(std::move(client)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Any thread, any number of times. A wake-up that reaches a multi handle
  // already given back only makes its next user poll once more.
  void cancel() {
    cancelled_.store(true);
    if (CURLM* multi = multi_.load()) curl_multi_wakeup(multi);
  }
  bool cancelled() const { return cancelled_.load(); }

  // What making the request threw; written on the pool thread before the
  // caller resumes.
  std::exception_ptr thrown;

  // Blocking.
  HttpResult run(const HttpRequest& request) {
    if (cancelled()) return std::unexpected(std::string("transfer cancelled"));
    std::optional<Lane> lane = client_->take_lane();
    if (!lane) return std::unexpected(std::string("cannot start an HTTP transfer"));
    multi_.store(lane->multi);
    HttpResult result = perform(*client_, *lane, request);
    multi_.store(nullptr);
    client_->give_back(*lane);
    return result;
  }

 private:
  // Inside the fork gate throughout, but for the wait on the network: the
  // handshake, the CA load and the close of a cancelled transfer's TLS
  // connection all happen in libcurl calls.
  HttpResult perform(const WebClient& client, Lane lane, const HttpRequest& request) {
    std::shared_lock gate(support::fork_gate());
    CURLM* multi = lane.multi;
    CURL* easy = lane.easy;
    HttpResponse response;
    std::array<char, CURL_ERROR_SIZE> error{};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      headers = curl_slist_append(headers, fmt::format("{}: {}", name, value).c_str());
    }
    // A body over 1 MiB would otherwise wait for "100 Continue" first.
    headers = curl_slist_append(headers, "Expect:");

    const auto& s = client.settings();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, client.share());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Verbose output would carry the Authorization header.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!client.ca_bundle().empty())
      curl_easy_setopt(easy, CURLOPT_CAINFO, client.ca_bundle().c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "PUT") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);

    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done && !cancelled()) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0) {
        done = true;
        break;
      }
      gate.unlock();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      gate.lock();
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    const std::string detail(error.data());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_multi_remove_handle(multi, easy);
    // Back to the defaults, so that no option or pointer of this request
    // reaches the next; the connection stays in the share.
    curl_easy_reset(easy);
    curl_slist_free_all(headers);

    if (cancelled()) return std::unexpected(std::string("transfer cancelled"));
    if (result != CURLE_OK) {
      return std::unexpected(detail.empty() ? std::string(curl_easy_strerror(result)) : detail);
    }
    if (!request.read_body && response.status >= 200 && response.status <= 299) {
      response.body.clear();
    }
    return response;
  }

 private:
  std::shared_ptr<WebClient> client_;
  std::atomic<CURLM*> multi_{nullptr};
  std::atomic<bool> cancelled_{false};
};

}  // namespace

namespace {

std::expected<std::shared_ptr<WebClient>, std::string> make_client(WebClientSettings settings,
                                                                   std::string ca_bundle) {
  CURLSH* share = nullptr;
  {
    std::shared_lock gate(support::fork_gate());
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
    share = curl_share_init();
  }
  if (!share) return std::unexpected(std::string("cannot create the connection share"));
  // From here the client owns the share; its destructor takes the gate.
  auto client = std::make_shared<WebClient>(share, settings, std::move(ca_bundle));
  bool shared = true;
  {
    std::shared_lock gate(support::fork_gate());
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(share, CURLSHOPT_USERDATA, client.get());
    for (curl_lock_data data :
         {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
      shared = shared && curl_share_setopt(share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    }
  }
  if (!shared) return std::unexpected(std::string("cannot share connections between requests"));
  return client;
}

}  // namespace

std::expected<std::shared_ptr<WebClient>, std::string> make_web_client(WebClientSettings settings) {
  std::string ca_bundle = env_text("CURL_CA_BUNDLE");
  if (ca_bundle.empty()) ca_bundle = env_text("SSL_CERT_FILE");
  return make_client(settings, std::move(ca_bundle));
}

std::expected<std::shared_ptr<WebClient>, std::string> make_web_client_like(
    const WebClient& original) {
  return make_client(original.settings(), original.ca_bundle());
}

asio::awaitable<HttpResult> send_prepared(std::shared_ptr<WebClient> client, RequestMaker prepare) {
  auto transfer = std::make_shared<Transfer>(std::move(client));
  // Named, not a temporary of the co_await expression (GCC 12 frees the
  // captures of such temporaries twice).
  auto initiation = [transfer](auto handler, RequestMaker prepare) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([transfer](asio::cancellation_type) { transfer->cancel(); });
    }
    runtime::post_blocking([handler = std::move(handler), transfer,
                            prepare = std::move(prepare)]() mutable {
      std::expected<HttpRequest, std::string> request = std::unexpected(std::string());
      try {
        request = prepare();
      } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended (pthread_exit): never swallowed
      } catch (...) {
        // Rethrown in the caller: no exception may leave a pool thread.
        transfer->thrown = std::current_exception();
      }
      const bool made = request.has_value();
      HttpResult result =
          made ? transfer->run(*request) : HttpResult(std::unexpected(std::move(request.error())));
      auto ex = asio::get_associated_executor(handler);
      asio::dispatch(
          ex, [handler = std::move(handler), transfer, made, result = std::move(result)]() mutable {
            asio::get_associated_cancellation_slot(handler).clear();
            // A request that was never made failed on its own, as a read
            // before the transfer would.
            const std::error_code ec = made && transfer->cancelled()
                                           ? std::error_code(asio::error::operation_aborted)
                                           : std::error_code();
            handler(ec, std::move(result));
          });
    });
  };
  HttpResult result = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                    void(std::error_code, HttpResult)>(
      std::move(initiation), asio::use_awaitable, std::move(prepare));
  if (transfer->thrown) std::rethrow_exception(transfer->thrown);
  co_return result;
}

asio::awaitable<HttpResult> send(std::shared_ptr<WebClient> client, HttpRequest request) {
  RequestMaker prepare =
      [request = std::move(request)]() mutable -> std::expected<HttpRequest, std::string> {
    return std::move(request);
  };
  co_return co_await send_prepared(std::move(client), std::move(prepare));
}

std::string status_text(long status) {
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

}  // namespace solvane::upload
