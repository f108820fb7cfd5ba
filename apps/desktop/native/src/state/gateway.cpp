// Native::request: every authenticated call of the native core to the
// backend, and the page's `api` command, go through here.

#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/backend_reply.h"
#include "state/native.h"

namespace zorvel::desktop {
namespace {

namespace asio = boost::asio;
using Answer = std::expected<base::json::Value, base::Error>;

constexpr std::string_view kApiPrefix = "/api/v1/";
// Servers refuse request lines much beyond 8 KiB; a longer path is refused
// here before any copy of it is made.
constexpr std::size_t kMaxPath = 8 * 1024;
constexpr std::int64_t kRenewAhead = 60;

base::Error error(std::string code, std::string message) { return {std::move(code), std::move(message)}; }

bool contains_folded(std::string_view text, std::string_view lower_needle) {
  for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < lower_needle.size() && same; ++j) {
      const char c = text[i + j];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower_needle[j];
    }
    if (same) return true;
  }
  return false;
}

// The path stays under the API: the backend decodes percent escapes before
// it resolves a path, so an escaped dot or slash could climb out of
// "/api/v1/" as ".." does. Spaces and control characters would break the
// request line.
std::expected<void, base::Error> check_call(std::string_view method, std::string_view path) {
  if (method != "GET" && method != "POST") return std::unexpected(error("invalid_request", "method is not GET or POST"));
  if (path.size() > kMaxPath) return std::unexpected(error("invalid_request", "path is longer than any backend takes"));
  if (!path.starts_with(kApiPrefix)) return std::unexpected(error("invalid_request", "path is outside /api/v1/"));
  if (path.find("..") != std::string_view::npos || contains_folded(path, "%2e") || contains_folded(path, "%2f")) {
    return std::unexpected(error("invalid_request", "path may leave /api/v1/"));
  }
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7f) return std::unexpected(error("invalid_request", "path holds a space or control character"));
  }
  return {};
}

HttpRequest build(const Native& native, const std::string& method, const std::string& path,
                  const std::optional<std::string>& body, const Session& session, const std::string& key) {
  HttpRequest request{.method = method, .url = native.api_base + path, .body = body};
  request.headers.push_back("Authorization: Bearer " + session.access_token);
  request.headers.push_back("Accept: application/json");
  if (body) request.headers.push_back("Content-Type: application/json");
  if (method == "POST") request.headers.push_back("Idempotency-Key: " + key);
  return request;
}

// A reply outside 2xx: the backend's own code when its JSON says one.
base::Error refusal(long status, const base::json::Value& value) {
  const std::string where = "backend answered " + std::to_string(status);
  if (value.is_object()) {
    const auto code = value.find("code");
    if (code != value.end() && code->is_string()) return error(code->get<std::string>(), where);
  }
  return error("request_failed", where);
}

}  // namespace

asio::awaitable<Answer> Native::request(std::string method, std::string path, std::optional<base::json::Value> body) {
  if (auto checked = check_call(method, path); !checked) co_return std::unexpected(std::move(checked.error()));

  Session current;
  std::uint64_t generation = 0;
  {
    auto guard = co_await session.lock.lock();
    if (!session.value) co_return std::unexpected(error("session_required", "signed out"));
    current = *session.value;
    generation = session_generation.load();
  }
  if (!http_client) co_return std::unexpected(error("api_unavailable", "no HTTP client"));

  if (current.expires_at && *current.expires_at <= unix_now() + kRenewAhead) {
    auto renewed = co_await renew_session(current, generation);
    if (!renewed) co_return std::unexpected(std::move(renewed.error()));
    current = std::move(*renewed);
  }

  auto key = base::Uuid::random();
  if (!key) co_return std::unexpected(error("api_unavailable", key.error().message));
  const std::string idempotency_key = key->to_string();
  std::optional<std::string> text;
  if (body) text = base::json::to_compact(*body);

  HttpRequest first = build(*this, method, path, text, current, idempotency_key);
  auto reply = co_await http_client->send(first);
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  if (reply->status == 401) {
    auto renewed = co_await renew_session(current, generation);
    if (!renewed) co_return std::unexpected(std::move(renewed.error()));
    if (session_generation.load() != generation) co_return std::unexpected(error("session_required", "signed out or in"));
    current = std::move(*renewed);
    // The same key: the backend sees one request, sent twice.
    const HttpRequest again = build(*this, method, path, text, current, idempotency_key);
    reply = co_await http_client->send(again);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
  }

  auto value = reply_json(*reply);
  if (!value) co_return std::unexpected(std::move(value.error()));
  if (session_generation.load() != generation) co_return std::unexpected(error("session_required", "signed out or in"));
  if (is_success(reply->status)) co_return std::move(*value);
  co_return std::unexpected(refusal(reply->status, *value));
}

}  // namespace zorvel::desktop
