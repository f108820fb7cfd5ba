#include "tasks/realtime_socket.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <utility>
#include <variant>

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "state/version.h"
#include "tasks/realtime_roots.h"

namespace zorvel::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// Notices are short; anything this long is not one of them.
constexpr std::size_t kMaxMessage = 1024 * 1024;

base::Error fail(const char* code, std::string message) { return base::Error{code, std::move(message)}; }

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Endpoint {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
};

std::expected<Endpoint, base::Error> parse_endpoint(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(fail("invalid_url", "realtime URL does not parse"));
  Endpoint endpoint;
  const auto scheme = parsed->scheme();
  if (scheme == "wss") {
    endpoint.tls = true;
  } else if (scheme != "ws") {
    return std::unexpected(fail("invalid_url", "realtime URL scheme must be ws or wss"));
  }
  endpoint.host = parsed->host_address();
  if (endpoint.host.empty()) return std::unexpected(fail("invalid_url", "realtime URL has no host"));
  endpoint.port = parsed->has_port() ? std::string(parsed->port()) : (endpoint.tls ? "443" : "80");
  endpoint.target = std::string(parsed->encoded_path());
  if (endpoint.target.empty()) endpoint.target = "/";
  if (parsed->has_query()) endpoint.target += "?" + std::string(parsed->encoded_query());
  return endpoint;
}

}  // namespace

std::expected<std::string, base::Error> events_url(std::string_view api_base) {
  const std::string text = std::string(api_base) + "/api/v1/events";
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected(fail("invalid_url", "the API base does not parse as a URL"));
  boost::urls::url url(*parsed);
  const bool tls = url.scheme() == "https";
  url.set_scheme(tls ? "wss" : "ws");
  return std::string(url.buffer());
}

struct RealtimeTrust::Impl {
  asio::ssl::context context{asio::ssl::context::tls_client};
};

RealtimeTrust::RealtimeTrust(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RealtimeTrust::~RealtimeTrust() = default;

std::expected<std::shared_ptr<RealtimeTrust>, base::Error> RealtimeTrust::create(const std::string& extra_ca_file) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  // The context starts with no roots; the system's store is never loaded.
  impl->context.add_certificate_authority(asio::buffer(builtin_root_pems()), ec);
  if (ec) return std::unexpected(fail("invalid_ca_file", "the built-in roots do not load: " + ec.message()));
  if (!extra_ca_file.empty()) {
    impl->context.load_verify_file(extra_ca_file, ec);
    if (ec) return std::unexpected(fail("invalid_ca_file", "the test CA file does not load: " + ec.message()));
  }
  impl->context.set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX_set_min_proto_version(impl->context.native_handle(), TLS1_2_VERSION);
  return std::shared_ptr<RealtimeTrust>(new RealtimeTrust(std::move(impl)));
}

struct RealtimeSocket::Impl {
  std::shared_ptr<RealtimeTrust> trust;  // outlives the TLS stream
  std::variant<std::monostate, PlainWs, TlsWs> ws;
  beast::flat_buffer buffer;
  bool ended = false;

  beast::tcp_stream& lowest() {
    if (auto* plain = std::get_if<PlainWs>(&ws)) return beast::get_lowest_layer(*plain);
    return beast::get_lowest_layer(std::get<TlsWs>(ws));
  }
};

RealtimeSocket::RealtimeSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RealtimeSocket::~RealtimeSocket() {
  if (impl_) drop();
}

void RealtimeSocket::drop() {
  impl_->ended = true;
  if (std::holds_alternative<std::monostate>(impl_->ws)) return;
  beast::error_code ignored;
  impl_->lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
  impl_->lowest().close();
}

namespace {

template <typename Ws>
asio::awaitable<std::expected<void, base::Error>> upgrade(Ws& ws, const Endpoint& endpoint, const std::string& ticket) {
  ws.read_message_max(kMaxMessage);
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, "Zorvel/" + std::string(running_version()));
  }));
  const bool default_port = endpoint.port == (endpoint.tls ? "443" : "80");
  const std::string host = default_port ? endpoint.host : endpoint.host + ":" + endpoint.port;
  auto [ec] = co_await ws.async_handshake(host, endpoint.target, use_tuple);
  if (ec == beast::error::timeout) co_return std::unexpected(fail("timed_out", "realtime handshake timed out"));
  if (ec) co_return std::unexpected(fail("connect_failed", "realtime handshake failed: " + ec.message()));
  ws.text(true);
  auto [wec, written] = co_await ws.async_write(asio::buffer(ticket), use_tuple);
  if (wec == beast::error::timeout) co_return std::unexpected(fail("timed_out", "realtime ticket send timed out"));
  if (wec) co_return std::unexpected(fail("connect_failed", "realtime ticket send failed: " + wec.message()));
  co_return std::expected<void, base::Error>{};
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<RealtimeSocket>, base::Error>> RealtimeSocket::open(
    std::string url, std::string ticket, std::shared_ptr<RealtimeTrust> trust, std::chrono::milliseconds limit) {
  using Result = std::expected<std::unique_ptr<RealtimeSocket>, base::Error>;
  auto endpoint = parse_endpoint(url);
  if (!endpoint) co_return Result(std::unexpected(endpoint.error()));
  const auto executor = co_await asio::this_coro::executor;
  auto impl = std::make_unique<Impl>();
  impl->trust = trust;
  if (endpoint->tls) {
    impl->ws.emplace<TlsWs>(executor, trust->impl().context);
  } else {
    impl->ws.emplace<PlainWs>(executor);
  }
  auto socket = std::unique_ptr<RealtimeSocket>(new RealtimeSocket(std::move(impl)));
  auto& state = *socket->impl_;

  // One deadline for everything up to the ticket: the stream's timer covers
  // each step that reads or writes through it, the WebSocket upgrade too.
  state.lowest().expires_after(limit);
  tcp::resolver resolver(executor);
  auto [rec, results] = co_await resolver.async_resolve(endpoint->host, endpoint->port, use_tuple);
  if (rec) co_return Result(std::unexpected(fail("connect_failed", "realtime host does not resolve: " + rec.message())));
  auto [cec, connected] = co_await state.lowest().async_connect(results, use_tuple);
  if (cec == beast::error::timeout) co_return Result(std::unexpected(fail("timed_out", "realtime connect timed out")));
  if (cec) co_return Result(std::unexpected(fail("connect_failed", "realtime connect failed: " + cec.message())));

  std::expected<void, base::Error> upgraded;
  if (auto* tls = std::get_if<TlsWs>(&state.ws)) {
    auto& ssl = tls->next_layer();
    if (!SSL_set_tlsext_host_name(ssl.native_handle(), endpoint->host.c_str())) {
      co_return Result(std::unexpected(fail("connect_failed", "realtime TLS server name refused")));
    }
    ssl.set_verify_callback(asio::ssl::host_name_verification(endpoint->host));
    auto [tec] = co_await ssl.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (tec == beast::error::timeout) co_return Result(std::unexpected(fail("timed_out", "realtime TLS handshake timed out")));
    if (tec) co_return Result(std::unexpected(fail("connect_failed", "realtime TLS handshake failed: " + tec.message())));
    upgraded = co_await upgrade(*tls, *endpoint, ticket);
  } else {
    upgraded = co_await upgrade(std::get<PlainWs>(state.ws), *endpoint, ticket);
  }
  if (!upgraded) co_return Result(std::unexpected(upgraded.error()));
  state.lowest().expires_never();
  co_return Result(std::move(socket));
}

namespace {

template <typename Ws>
asio::awaitable<std::optional<std::string>> read_text(Ws& ws, beast::flat_buffer& buffer) {
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) co_return std::nullopt;
    if (ws.got_text()) co_return beast::buffers_to_string(buffer.data());
  }
}

}  // namespace

asio::awaitable<std::optional<std::string>> RealtimeSocket::next_text() {
  auto& state = *impl_;
  if (state.ended) co_return std::nullopt;
  std::optional<std::string> text;
  if (auto* tls = std::get_if<TlsWs>(&state.ws)) {
    text = co_await read_text(*tls, state.buffer);
  } else {
    text = co_await read_text(std::get<PlainWs>(state.ws), state.buffer);
  }
  if (!text || state.ended) {
    state.ended = true;
    co_return std::nullopt;
  }
  co_return text;
}

}  // namespace zorvel::desktop
