#include "state/http_client.h"

// Requests themselves come with the backend client.

namespace zorvel::desktop {

std::expected<std::shared_ptr<HttpClient>, base::Error> HttpClient::create(std::chrono::seconds total_timeout) {
  return std::make_shared<HttpClient>(total_timeout);
}

}  // namespace zorvel::desktop
