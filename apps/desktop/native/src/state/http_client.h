#pragma once
// The one HTTP client of every backend call.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "zorvel/base/error.h"

namespace zorvel::desktop {

class HttpClient {
public:
  // From the start of the connection to the end of the response body.
  static constexpr std::chrono::seconds kTotalTimeout{12};

  // Error "http_client_unavailable" with the library's text.
  static std::expected<std::shared_ptr<HttpClient>, base::Error> create(std::chrono::seconds total_timeout = kTotalTimeout);

  std::chrono::seconds total_timeout() const { return total_timeout_; }

  explicit HttpClient(std::chrono::seconds total_timeout) : total_timeout_(total_timeout) {}

private:
  std::chrono::seconds total_timeout_;
};

}  // namespace zorvel::desktop
