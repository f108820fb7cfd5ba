#include "signal_connection.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "handshake_stream.h"

namespace zorvel::rtc::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr size_t kMaxFrame = 4 * 1024 * 1024;

auto as_tuple_awaitable() { return asio::as_tuple(asio::use_awaitable); }

template <class Ws>
class BeastConnection final : public SignalConnection {
 public:
  explicit BeastConnection(std::unique_ptr<Ws> ws) : ws_(std::move(ws)) {}

  asio::awaitable<Result<std::string>> read() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_->async_read(buffer, as_tuple_awaitable());
    if (ec) co_return fail("signal_closed", "signalling connection lost: " + ec.message());
    if (!ws_->got_binary()) co_return fail("invalid_message", "text frame on the signalling connection");
    co_return beast::buffers_to_string(buffer.data());
  }

  asio::awaitable<Result<void>> write(std::string frame) override {
    ws_->binary(true);
    auto [ec, n] = co_await ws_->async_write(asio::buffer(frame), as_tuple_awaitable());
    if (ec) co_return fail("signal_closed", "signalling write failed: " + ec.message());
    co_return Result<void>{};
  }

  asio::awaitable<void> close() override {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(1);
    timeouts.idle_timeout = websocket::stream_base::none();
    ws_->set_option(timeouts);
    auto [ec] = co_await ws_->async_close(websocket::close_code::normal, as_tuple_awaitable());
    (void)ec;
    abort();
  }

  void abort() override {
    beast::error_code ec;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*ws_).socket().close(ec);
  }

 private:
  std::unique_ptr<Ws> ws_;
};

std::string short_body(const std::string& body) {
  std::string out;
  for (char c : body.substr(0, 200)) out.push_back(c >= 0x20 && c < 0x7f ? c : ' ');
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A refusal's body may repeat the request (a proxy's error page often
// does), and it goes into errors and log lines: the token must not.
std::string without_token(std::string body, std::string_view target) {
  constexpr std::string_view kKey = "access_token=";
  const auto at = target.find(kKey);
  if (at == std::string_view::npos) return body;
  const auto value = target.substr(at + kKey.size(), target.find('&', at) - at - kKey.size());
  std::vector<std::string> forms{std::string(value)};
  if (auto pct = boost::urls::make_pct_string_view(value)) forms.push_back(pct->decode());
  std::ranges::sort(forms, [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& form : forms) {
    if (form.empty()) continue;
    for (auto found = body.find(form); found != std::string::npos; found = body.find(form, found)) {
      body.replace(found, form.size(), "[token]");
    }
  }
  return body;
}

template <class Ws>
asio::awaitable<Result<void>> handshake(Ws& ws, const SignalEndpoint& endpoint, const std::string& target) {
  websocket::response_type response;
  std::string host = endpoint.host;
  if (!((endpoint.tls && endpoint.port == "443") || (!endpoint.tls && endpoint.port == "80"))) {
    host += ":" + endpoint.port;
  }
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(http::field::user_agent, "zorvel-rtc");
  }));
  ws.read_message_max(kMaxFrame);
  auto [ec] = co_await ws.async_handshake(response, host, target, as_tuple_awaitable());
  if (!ec) co_return Result<void>{};
  // Only a refused upgrade leaves the answer in `response`; any other failure
  // (a deadline, an answer too long to read) leaves the status the handshake
  // presets, and the status line read off the wire is all there is.
  const bool whole = ec == websocket::error::upgrade_declined;
  const std::optional<int> status =
      whole ? std::optional<int>(static_cast<int>(response.result_int())) : ws.next_layer().answered_status();
  const std::string body = whole ? ": " + short_body(without_token(std::move(response.body()), target)) : "";
  if (status == 401 || status == 403) {
    co_return fail("unauthorized", "the server refused the token (" + std::to_string(*status) + ")" + body);
  }
  if (ec == beast::error::timeout) co_return fail("timed_out", "the room server did not answer the upgrade in time");
  if (status && *status != 101) {
    co_return fail("connect_failed", "signalling handshake answered " + std::to_string(*status) + body);
  }
  co_return fail("connect_failed", "signalling handshake failed: " + ec.message());
}

// Letters, digits, '-', '.' and '_': what DNS names and IPv4 addresses use.
bool is_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

}  // namespace

Result<SignalEndpoint> parse_room_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("invalid_url", "room URL does not parse");
  SignalEndpoint endpoint;
  auto scheme = parsed->scheme();
  if (scheme == "wss" || scheme == "https") {
    endpoint.tls = true;
  } else if (scheme != "ws" && scheme != "http") {
    return fail("invalid_url", "room URL scheme must be ws, wss, http or https");
  }
  // The host goes to the resolver, the certificate check and the Host
  // header, the path to the request line: neither may be decoded into bytes
  // that end a header or the request target.
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv6:
      endpoint.host = parsed->host_address();
      break;
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::name:
      endpoint.host = parsed->host();
      if (!is_host_name(endpoint.host)) return fail("invalid_url", "room URL host is not a host name");
      break;
    default:
      break;
  }
  if (endpoint.host.empty()) return fail("invalid_url", "room URL has no host");
  // An empty port ("ws://host:/") is the scheme's own.
  endpoint.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                                                                : (endpoint.tls ? "443" : "80");
  if (endpoint.port.size() > 5 || std::stoul(endpoint.port) == 0 || std::stoul(endpoint.port) > 65535) {
    return fail("invalid_url", "room URL port is out of range");
  }
  endpoint.path = parsed->encoded_path();
  // The URL parser may end an IPv4 host early and leave the rest as a path.
  if (!endpoint.path.empty() && endpoint.path.front() != '/') return fail("invalid_url", "room URL does not parse");
  while (!endpoint.path.empty() && endpoint.path.back() == '/') endpoint.path.pop_back();
  return endpoint;
}

asio::awaitable<Result<std::unique_ptr<SignalConnection>>> open_signal_connection(
    asio::any_io_executor executor, const SignalEndpoint& endpoint, const std::string& target,
    std::chrono::milliseconds timeout) {
  tcp::resolver resolver(executor);
  auto [rec, results] = co_await resolver.async_resolve(endpoint.host, endpoint.port, as_tuple_awaitable());
  if (rec) co_return fail("connect_failed", "cannot resolve the room host: " + rec.message());

  auto connect = [&](beast::tcp_stream& stream) -> asio::awaitable<Result<void>> {
    stream.expires_after(timeout);
    auto [ec, ep] = co_await stream.async_connect(results, as_tuple_awaitable());
    if (ec == beast::error::timeout) co_return fail("timed_out", "connecting to the room server timed out");
    if (ec) co_return fail("connect_failed", "cannot reach the room server: " + ec.message());
    co_return Result<void>{};
  };

  if (!endpoint.tls) {
    using Ws = websocket::stream<HandshakeStream<beast::tcp_stream>>;
    auto ws = std::make_unique<Ws>(executor);
    if (auto ok = co_await connect(beast::get_lowest_layer(*ws)); !ok) co_return std::unexpected(ok.error());
    // The handshake shares the connect deadline; after it, our own pings watch the link.
    if (auto ok = co_await handshake(*ws, endpoint, target); !ok) co_return std::unexpected(ok.error());
    beast::get_lowest_layer(*ws).expires_never();
    co_return std::make_unique<BeastConnection<Ws>>(std::move(ws));
  }

  // One context per connection: the system store and host-name checks.
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(asio::ssl::verify_peer);
  using Ws = websocket::stream<HandshakeStream<beast::ssl_stream<beast::tcp_stream>>>;
  struct TlsWs : Ws {
    TlsWs(asio::any_io_executor ex, std::shared_ptr<asio::ssl::context> ctx)
        : Ws(ex, *ctx), context(std::move(ctx)) {}
    std::shared_ptr<asio::ssl::context> context;
  };
  auto ws = std::make_unique<TlsWs>(executor, context);
  auto& ssl = ws->next_layer().next_layer();
  if (!SSL_set_tlsext_host_name(ssl.native_handle(), endpoint.host.c_str())) {
    co_return fail("connect_failed", "cannot set the TLS server name");
  }
  ssl.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
  if (auto ok = co_await connect(beast::get_lowest_layer(*ws)); !ok) co_return std::unexpected(ok.error());
  auto [tec] = co_await ssl.async_handshake(asio::ssl::stream_base::client, as_tuple_awaitable());
  if (tec == beast::error::timeout) co_return fail("timed_out", "TLS handshake with the room server timed out");
  if (tec) co_return fail("connect_failed", "TLS handshake with the room server failed: " + tec.message());
  if (auto ok = co_await handshake(*ws, endpoint, target); !ok) co_return std::unexpected(ok.error());
  beast::get_lowest_layer(*ws).expires_never();
  co_return std::make_unique<BeastConnection<TlsWs>>(std::move(ws));
}

}  // namespace zorvel::rtc::internal
