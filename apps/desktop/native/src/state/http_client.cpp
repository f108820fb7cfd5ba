#include "state/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state/version.h"

namespace zorvel::desktop {
namespace {

namespace asio = boost::asio;
using Result = std::expected<HttpReply, base::Error>;

constexpr std::string_view kUnavailable = "api_unavailable";
constexpr std::string_view kInvalidResponse = "invalid_response";

// One exchange, from its send to its completion. Touched by the client's
// thread only, once handed over.
struct Transfer {
  HttpRequest request;
  std::size_t max_body = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpReply reply;
  bool too_large = false;
  bool finished = false;
  char error[CURL_ERROR_SIZE] = {};
  // Called once, on the client's thread; `aborted`: the waiter gave up.
  std::move_only_function<void(Result, bool aborted)> complete;

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->reply.body.empty()) {
    // Room for the announced length at once, not a copy at each doubling.
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      transfer->reply.body.reserve(std::min(static_cast<std::size_t>(length), transfer->max_body));
    }
  }
  if (transfer->reply.body.size() + size > transfer->max_body) {
    transfer->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->reply.body.append(data, size);
  return size;
}

std::string failure_text(CURLcode code, const Transfer& transfer) {
  std::string text = "http: ";
  text += curl_easy_strerror(code);
  if (transfer.error[0] != '\0') {
    text += " (";
    text += transfer.error;
    text += ")";
  }
  return text;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Impl {
  Options options;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;

  std::mutex mutex;
  std::vector<std::shared_ptr<Transfer>> to_add;   // guarded by mutex
  std::vector<std::weak_ptr<Transfer>> to_cancel;  // guarded by mutex
  bool stopping = false;                           // guarded by mutex

  std::map<CURL*, std::shared_ptr<Transfer>> active;  // the client's thread only
  std::thread thread;

  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (share != nullptr) curl_share_cleanup(share);
  }

  void hand_over(std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        to_add.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    if (transfer) {
      transfer->complete(std::unexpected(base::Error{std::string(kUnavailable), "http: the client is closed"}), false);
      return;
    }
    curl_multi_wakeup(multi);
  }

  void cancel(std::weak_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      to_cancel.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi);
  }

  // The client's thread.
  void finish(const std::shared_ptr<Transfer>& transfer, Result result, bool aborted) {
    if (transfer->finished) return;
    transfer->finished = true;
    curl_multi_remove_handle(multi, transfer->easy);
    active.erase(transfer->easy);
    transfer->complete(std::move(result), aborted);
  }

  bool configure(Transfer& transfer) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return false;
    transfer.easy = easy;
    const HttpRequest& request = transfer.request;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
    const std::string agent = "Zorvel/" + std::string(running_version());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    for (const auto& header : request.headers) transfer.headers = curl_slist_append(transfer.headers, header.c_str());
    // No "Expect: 100-continue" wait before a body; no made-up content type
    // for a POST without one.
    transfer.headers = curl_slist_append(transfer.headers, "Expect:");
    const bool typed = std::any_of(request.headers.begin(), request.headers.end(), [](const std::string& header) {
      return header.size() >= 13 && strncasecmp(header.c_str(), "content-type:", 13) == 0;
    });
    if (!typed) transfer.headers = curl_slist_append(transfer.headers, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);

    if (request.method == "GET" && !request.body) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      const std::string& body = request.body ? *request.body : std::string();
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    }
    return true;
  }

  Result outcome(Transfer& transfer, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) return std::unexpected(base::Error{std::string(kUnavailable), failure_text(code, transfer)});
    transfer.reply.status = status;
    const char* type = nullptr;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
      transfer.reply.content_type = type;
    }
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      transfer.reply.body_error =
          base::Error{std::string(kInvalidResponse), "http: the reply body is larger than " +
                                                         std::to_string(options.max_body) + " bytes"};
    } else if (code != CURLE_OK) {
      transfer.reply.body_error = base::Error{std::string(kInvalidResponse), failure_text(code, transfer)};
    }
    return std::move(transfer.reply);
  }

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> added;
      std::vector<std::weak_ptr<Transfer>> cancelled;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        added.swap(to_add);
        cancelled.swap(to_cancel);
        stop = stopping;
      }
      for (auto& transfer : added) {
        if (!configure(*transfer)) {
          transfer->finished = true;
          transfer->complete(std::unexpected(base::Error{std::string(kUnavailable), "http: no transfer handle"}), false);
          continue;
        }
        active.emplace(transfer->easy, transfer);
        curl_multi_add_handle(multi, transfer->easy);
      }
      for (auto& weak : cancelled) {
        if (auto transfer = weak.lock(); transfer && transfer->easy != nullptr && active.contains(transfer->easy)) {
          finish(transfer, std::unexpected(base::Error{std::string(kUnavailable), "http: cancelled"}), true);
        }
      }
      if (stop) break;

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto it = active.find(message->easy_handle);
        if (it == active.end()) continue;
        auto transfer = it->second;
        finish(transfer, outcome(*transfer, message->data.result), false);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Closing: everything still open ends as a transport failure.
    std::vector<std::shared_ptr<Transfer>> open;
    for (auto& [easy, transfer] : active) open.push_back(transfer);
    {
      std::lock_guard lock(mutex);
      for (auto& transfer : to_add) open.push_back(std::move(transfer));
      to_add.clear();
    }
    for (auto& transfer : open) {
      if (transfer->finished) continue;
      transfer->finished = true;
      if (transfer->easy != nullptr) curl_multi_remove_handle(multi, transfer->easy);
      transfer->complete(std::unexpected(base::Error{std::string(kUnavailable), "http: the client is closed"}), false);
    }
    active.clear();
  }
};

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::expected<std::shared_ptr<HttpClient>, base::Error> HttpClient::create(Options options) {
  global_init();
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->multi = curl_multi_init();
  impl->share = curl_share_init();
  if (impl->multi == nullptr || impl->share == nullptr) {
    return std::unexpected(base::Error{std::string(kUnavailable), "http: the library could not be set up"});
  }
  // One thread uses the handles, so the shared caches need no locks.
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // Room for the connections of many parallel calls, kept for reuse.
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, 64L);
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::chrono::milliseconds HttpClient::total_timeout() const { return impl_->options.total_timeout; }

asio::awaitable<Result> HttpClient::send(const HttpRequest& request) {
  auto initiation = [impl = impl_](auto handler, HttpRequest request) {
    auto transfer = std::make_shared<Transfer>();
    transfer->request = std::move(request);
    transfer->max_body = impl->options.max_body;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    transfer->complete = [handler = std::move(handler), work = std::move(work)](Result result, bool aborted) mutable {
      auto executor = work.get_executor();
      asio::post(executor, [handler = std::move(handler), result = std::move(result), aborted]() mutable {
        asio::get_associated_cancellation_slot(handler).clear();
        const boost::system::error_code code = aborted ? asio::error::operation_aborted : boost::system::error_code();
        std::move(handler)(code, std::move(result));
      });
    };
    if (slot.is_connected()) {
      slot.assign([impl, weak = std::weak_ptr<Transfer>(transfer)](asio::cancellation_type) { impl->cancel(weak); });
    }
    impl->hand_over(std::move(transfer));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code, Result)>(
      std::move(initiation), asio::use_awaitable, request);
}

}  // namespace zorvel::desktop
