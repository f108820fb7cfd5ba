// Native::renew_session: a new token pair from the refresh token, one
// renewal at a time, shared by every caller that needed it.

#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/backend_reply.h"
#include "state/native.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kRefreshPath = "/api/v1/auth/session/refresh";

base::Error error(std::string code, std::string message) { return {std::move(code), std::move(message)}; }

}  // namespace

asio::awaitable<std::expected<Session, base::Error>> Native::renew_session(Session used, std::uint64_t generation) {
  // Held to the end, whatever the outcome: renewals never overlap.
  auto renewing = co_await renew_lock.lock();

  Session current;
  {
    auto guard = co_await session.lock.lock();
    if (!session.value) co_return std::unexpected(error("session_required", "signed out"));
    current = *session.value;
  }
  if (session_generation.load() != generation) co_return std::unexpected(error("session_required", "signed out or in"));
  // Someone renewed it while this caller waited for the lock.
  if (current.access_token != used.access_token) co_return current;
  if (!http_client) co_return std::unexpected(error("api_unavailable", "no HTTP client"));

  HttpRequest refresh{.method = "POST", .url = api_base + std::string(kRefreshPath)};
  refresh.headers = {"Content-Type: application/json", "Accept: application/json"};
  refresh.body = base::json::to_compact(base::json::Value{{"refresh_token", current.refresh_token}});
  auto reply = co_await http_client->send(refresh);
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  if (is_success(reply->status)) {
    auto text = reply_text(*reply);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto renewed = decode_session(*text);
    if (!renewed) co_return std::unexpected(error("invalid_response", renewed.error().message));
    {
      auto guard = co_await session.lock.lock();
      const bool unchanged = session.value && session_generation.load() == generation &&
                             session.value->access_token == current.access_token;
      if (!unchanged) co_return std::unexpected(error("session_required", "signed out or in during the renewal"));
      // In memory whatever the keyring says: the new tokens work until exit.
      session.value = *renewed;
    }
    // The keyring is slow: written with only the renewal lock held, which
    // sign-in and sign-out take too, so neither can overtake this write.
    auto persist = [this, stored = *renewed] { return persist_session(stored); };
    auto saved = co_await base::Runtime::get().spawn_blocking(std::move(persist));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return std::move(*renewed);
  }
  if (reply->status == 401 || reply->status == 403) {
    auto guard = co_await session.lock.lock();
    if (session.value && session.value->access_token == current.access_token) {
      ++session_generation;
      session.value.reset();
      if (engine) engine->set_target(std::nullopt);
    }
    co_return std::unexpected(error("session_expired", "the refresh was refused"));
  }
  if (reply->status == 429) co_return std::unexpected(error("rate_limited", "the refresh was refused for now"));
  co_return std::unexpected(error("api_unavailable", "the refresh was answered " + std::to_string(reply->status)));
}

}  // namespace zorvel::desktop
