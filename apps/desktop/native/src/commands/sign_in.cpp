#include "commands/sign_in.h"

#include <nlohmann/json.hpp>
#include <glib.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/open_browser.h"
#include "commands/proof_key.h"
#include "state/backend_reply.h"
#include "state/native.h"
#include "overlay/visibility.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop::sign_in {
namespace {

namespace asio = boost::asio;
namespace json = base::json;

constexpr std::string_view kStartPath = "/api/v1/auth/discord/start";
constexpr std::string_view kExchangePath = "/api/v1/auth/exchange";
constexpr std::string_view kLogoutPath = "/api/v1/auth/logout";

CommandResult fail(std::string code, std::string message) {
  return std::unexpected(base::Error{std::move(code), std::move(message)});
}

HttpRequest json_post(const Native& native, std::string_view path, const json::Value& body) {
  HttpRequest request{.method = "POST", .url = native.api_base + std::string(path)};
  request.headers = {"Content-Type: application/json", "Accept: application/json"};
  request.body = json::to_compact(body);
  return request;
}

bool loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor, period);
  co_await timer.async_wait(asio::use_awaitable);
}

// Polls the exchange until it answers with a session or gives up.
asio::awaitable<std::expected<Session, base::Error>> await_session(std::shared_ptr<Native> native,
                                                                   const LoginOptions& options,
                                                                   const json::Value& exchange_body) {
  for (int attempt = 0; attempt < options.max_exchanges; ++attempt) {
    co_await sleep_for(options.poll_interval);
    const HttpRequest exchange = json_post(*native, kExchangePath, exchange_body);
    auto reply = co_await native->http_client->send(exchange);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->status == 202) continue;
    if (!is_success(reply->status)) {
      co_return std::unexpected(base::Error{"auth_failed", "the exchange was answered " + std::to_string(reply->status)});
    }
    if (reply->body_error) co_return std::unexpected(base::Error{"api_unavailable", "the exchange's reply broke off"});
    auto session = decode_session(reply->body);
    if (!session) co_return std::unexpected(base::Error{"invalid_response", "the exchange's reply is not a session"});
    co_return std::move(*session);
  }
  co_return std::unexpected(base::Error{"auth_timeout", "the browser sign-in did not finish"});
}

}  // namespace

LoginOptions default_login_options() {
  LoginOptions options;
#ifdef ZORVEL_RELEASE_BUILD
  options.allow_loopback_http = false;
#endif
  return options;
}

bool openable_authorize_url(std::string_view url, bool allow_loopback_http) {
  const std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const std::string scheme = g_uri_get_scheme(uri) != nullptr ? g_uri_get_scheme(uri) : "";
  const char* host_text = g_uri_get_host(uri);
  const std::string host = host_text != nullptr ? host_text : "";
  const bool has_user = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  // The opener would hand anything else (a file, another program's
  // scheme, an option-like text) to whatever handles it.
  if (host.empty() || has_user) return false;
  if (g_ascii_strcasecmp(scheme.c_str(), "https") == 0) return true;
  return allow_loopback_http && g_ascii_strcasecmp(scheme.c_str(), "http") == 0 && loopback_host(host);
}

asio::awaitable<CommandResult> login(std::shared_ptr<Native> native) {
  LoginOptions options = default_login_options();
  co_return co_await login_with(std::move(native), std::move(options));
}

asio::awaitable<CommandResult> login_with(std::shared_ptr<Native> native, LoginOptions options) {
  if (!native->http_client) co_return fail("api_unavailable", "no HTTP client");
  const ProofKey key = make_proof_key();

  const HttpRequest start =
      json_post(*native, kStartPath, json::Value{{"challenge", key.challenge}, {"client", "desktop"}});
  auto started = co_await native->http_client->send(start);
  if (!started) co_return std::unexpected(std::move(started.error()));
  if (!is_success(started->status)) {
    co_return fail("auth_unavailable", "the sign-in start was answered " + std::to_string(started->status));
  }
  if (started->body_error) co_return fail("api_unavailable", "the sign-in start's reply broke off");
  auto reply = json::parse(started->body);
  if (!reply) co_return fail("invalid_response", "the sign-in start's reply is not JSON");
  const auto url = reply->is_object() ? reply->find("authorize_url") : reply->end();
  if (!reply->is_object() || url == reply->end() || !url->is_string()) {
    co_return fail("invalid_response", "the sign-in start's reply has no authorize_url");
  }
  const std::string address = url->get<std::string>();
  if (!openable_authorize_url(address, options.allow_loopback_http)) {
    co_return fail("invalid_response", "the sign-in start's authorize_url is not an https address");
  }
  const json::Value state = reply->contains("state") ? (*reply)["state"] : json::Value(nullptr);

  auto opened = options.open ? options.open(address) : open_browser(address);
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  const json::Value exchange_body{{"state", state}, {"verifier", key.verifier}};
  auto session = co_await await_session(native, options, exchange_body);
  if (!session) co_return std::unexpected(std::move(session.error()));

  // The keyring first: a session that would not survive a restart is not taken.
  auto renewing = co_await native->renew_lock.lock();
  auto persist = [native, stored = *session] { return native->persist_session(stored); };
  auto saved = co_await base::Runtime::get().spawn_blocking(std::move(persist));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  {
    auto guard = co_await native->session.lock.lock();
    ++native->session_generation;
    native->session.value = std::move(*session);
  }
  co_return null_result();
}

asio::awaitable<CommandResult> logout(std::shared_ptr<Native> native) {
  if (native->engine) co_await audio_engine::native::disconnect_all(native->engine);
  overlay::hide_from_any_thread(native);
  // Whatever the backend says, the program signs out.
  auto tell_backend = native->request("POST", std::string(kLogoutPath), json::Value::object());
  (void)co_await std::move(tell_backend);

  auto renewing = co_await native->renew_lock.lock();
  {
    auto guard = co_await native->session.lock.lock();
    ++native->session_generation;
    native->session.value.reset();
  }
  native->connections.with([](auto& connections) { connections.clear(); });
  auto forget = [native] { return native->forget_session(); };
  auto forgotten = co_await base::Runtime::get().spawn_blocking(std::move(forget));
  if (!forgotten) co_return std::unexpected(std::move(forgotten.error()));
  co_return null_result();
}

}  // namespace zorvel::desktop::sign_in
