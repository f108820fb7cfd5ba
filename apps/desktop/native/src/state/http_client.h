#pragma once
// The one HTTP client of every backend call: HTTPS only, one deadline for
// the whole exchange (connection, request, reply and the entire body), no
// redirects followed, connections kept and reused between calls.
//
// Transfers run on the client's own thread; `send` may be awaited from any
// task. A task that is aborted while it waits stops its transfer.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"

namespace zorvel::desktop {

struct HttpRequest {
  std::string method;                // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent as is, with the content type the headers give
};

struct HttpReply {
  long status = 0;
  std::string content_type;  // empty when the reply had none
  std::string body;
  // Set when the status arrived but the body could not be read to its end
  // (the deadline ran out, the connection broke, the body was too large);
  // `body` then holds what came.
  std::optional<base::Error> body_error;
};

class HttpClient {
 public:
  // From the send to the end of the reply's body.
  static constexpr std::chrono::milliseconds kTotalTimeout{12'000};
  // Larger replies are refused while they arrive.
  static constexpr std::size_t kMaxBody = 8 * 1024 * 1024;

  struct Options {
    std::chrono::milliseconds total_timeout = kTotalTimeout;
    std::size_t max_body = kMaxBody;
    // The only certificate authority to trust (PEM file); empty: the
    // system's store.
    std::string ca_file;
  };

  // Error "api_unavailable" when the library cannot be set up.
  static std::expected<std::shared_ptr<HttpClient>, base::Error> create(Options options);
  static std::expected<std::shared_ptr<HttpClient>, base::Error> create() { return create(Options{}); }
  // Transfers still running end with "api_unavailable"; their waiters must
  // still be able to run (their executors alive).
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::chrono::milliseconds total_timeout() const;

  // One exchange. Error "api_unavailable" when no status arrived (connection,
  // TLS, the deadline, any transport failure). Any task. The request is
  // copied; pass a named one (g++ 12 destroys temporaries inside a co_await
  // expression twice).
  boost::asio::awaitable<std::expected<HttpReply, base::Error>> send(const HttpRequest& request);

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace zorvel::desktop
