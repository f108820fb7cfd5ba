#include "front.h"

#include <ctime>
#include <deque>
#include <set>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace zorvel::media_double {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t kMaxFrame = 1 << 20;

// Requests the protocol defines and the double does not act on: a client may
// send them, so they are logged and skipped rather than treated as garbage.
const std::map<int, std::string_view>& ignored_requests() {
  static const std::map<int, std::string_view> names = {
      {7, "track_setting"},
      {10, "update_layers"},
      {11, "subscription_permission"},
      {12, "sync_state"},
      {13, "simulate"},
      {15, "update_metadata"},
      {17, "update_audio_track"},
      {18, "update_video_track"},
      {19, "publish_data_track_request"},
      {20, "unpublish_data_track_request"},
      {21, "update_data_subscription"},
      {22, "store_data_blob_request"},
      {23, "get_data_blob_request"},
  };
  return names;
}

class WsConnection final : public Connection, public std::enable_shared_from_this<WsConnection> {
 public:
  explicit WsConnection(websocket::stream<beast::tcp_stream> ws, std::string peer)
      : ws_(std::move(ws)), wake_(ws_.get_executor()), peer_(std::move(peer)) {}

  void start(Handlers handlers) override {
    handlers_ = std::move(handlers);
    auto self = shared_from_this();
    asio::co_spawn(ws_.get_executor(), read_loop(self), asio::detached);
    asio::co_spawn(ws_.get_executor(), write_loop(self), asio::detached);
  }

  void send(const signal::SignalResponse& response) override {
    if (finished_ || close_requested_) return;
    queue_.push_back({response.SerializeAsString(), std::chrono::steady_clock::now() + delay_});
    wake_.cancel();
  }

  void set_delay(std::chrono::milliseconds delay) override { delay_ = delay; }
  void set_inbound_delay(std::chrono::milliseconds delay) override { inbound_delay_ = delay; }

  void close() override {
    if (finished_ || close_requested_) return;
    close_requested_ = true;
    wake_.cancel();
  }

  void close_with(websocket::close_code code, std::string reason) {
    if (finished_ || close_requested_) return;
    close_code_ = code;
    close_reason_ = std::move(reason);
    queue_.clear();
    close_requested_ = true;
    wake_.cancel();
  }

  void drop() override {
    if (finished_) return;
    reason_ = "dropped";
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    wake_.cancel();
  }

  void drop_after(std::size_t bytes) override { drop_after_ = bytes; }

  bool open() const override { return !finished_ && !close_requested_; }

 private:
  struct Outgoing {
    std::string bytes;
    std::chrono::steady_clock::time_point due;
  };

  asio::awaitable<void> read_loop(std::shared_ptr<WsConnection> self) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await ws_.async_read(buffer, use_tuple);
      if (ec) {
        if (reason_.empty()) {
          reason_ = ec == websocket::error::closed ? "closed by the client" : "read ended: " + ec.message();
        }
        break;
      }
      if (!ws_.got_binary()) {
        log(peer_ + ": text frame, closing");
        close_with(websocket::close_code::unknown_data, "signal requests are binary frames");
        buffer.consume(size);
        continue;
      }
      signal::SignalRequest request;
      const bool parsed = request.ParseFromArray(buffer.data().data(), static_cast<int>(buffer.size()));
      buffer.consume(size);
      if (close_requested_) continue;  // draining until the close handshake ends
      if (!parsed) {
        log(peer_ + ": malformed signal request (" + std::to_string(size) + " bytes), closing");
        close_with(websocket::close_code::bad_payload, "malformed signal request");
        continue;
      }
      if (request.message_case() == signal::SignalRequest::MESSAGE_NOT_SET) {
        const auto& unknown = request.GetReflection()->GetUnknownFields(request);
        const auto& ignored = ignored_requests();
        std::string_view name;
        for (int i = 0; i < unknown.field_count(); ++i) {
          if (auto it = ignored.find(unknown.field(i).number()); it != ignored.end()) name = it->second;
        }
        if (!name.empty()) {
          log(peer_ + ": ignoring " + std::string(name));
          continue;
        }
        log(peer_ + ": unknown signal request, closing");
        close_with(websocket::close_code::unknown_data, "unknown signal request");
        continue;
      }
      if (inbound_delay_.count() > 0) {
        // Later requests wait behind this one: their order stays.
        asio::steady_timer held(ws_.get_executor(), inbound_delay_);
        co_await held.async_wait(use_tuple);
        if (finished_ || reason_ == "dropped") break;
      }
      if (handlers_.request) handlers_.request(request);
    }
    read_done_ = true;
    finish();
  }

  asio::awaitable<void> write_loop(std::shared_ptr<WsConnection> self) {
    ws_.binary(true);
    while (!read_done_ && reason_ != "dropped") {
      if (close_requested_ && queue_.empty()) {
        auto [ec] = co_await ws_.async_close(websocket::close_reason(close_code_, close_reason_), use_tuple);
        if (ec && reason_.empty()) reason_ = "close failed: " + ec.message();
        if (ec) {
          beast::error_code ignored;
          beast::get_lowest_layer(ws_).socket().close(ignored);
        }
        break;
      }
      if (queue_.empty()) {
        wake_.expires_at(std::chrono::steady_clock::time_point::max());
        co_await wake_.async_wait(use_tuple);
        continue;
      }
      if (queue_.front().due > std::chrono::steady_clock::now()) {
        wake_.expires_at(queue_.front().due);
        co_await wake_.async_wait(use_tuple);
        continue;
      }
      std::string bytes = std::move(queue_.front().bytes);
      queue_.pop_front();
      auto [ec, written] = co_await ws_.async_write(asio::buffer(bytes), use_tuple);
      if (ec) {
        if (reason_.empty()) reason_ = "write failed: " + ec.message();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        break;
      }
      written_ += written;
      if (drop_after_ > 0 && written_ >= drop_after_) {
        log(peer_ + ": dropped after " + std::to_string(written_) + " bytes");
        drop();
        break;
      }
    }
    write_done_ = true;
    finish();
  }

  // Each loop calls this as it ends; the handler runs once both have.
  void finish() {
    wake_.cancel();  // the writer may be parked on the timer
    if (!read_done_ || !write_done_ || finished_) return;
    finished_ = true;
    queue_.clear();
    auto closed = std::move(handlers_.closed);
    handlers_ = {};
    if (closed) closed(reason_.empty() ? "closed" : reason_);
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer wake_;
  std::string peer_;
  Handlers handlers_;
  std::deque<Outgoing> queue_;
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds inbound_delay_{0};
  bool close_requested_ = false;
  websocket::close_code close_code_ = websocket::close_code::normal;
  std::string close_reason_;
  bool read_done_ = false;
  bool write_done_ = false;
  bool finished_ = false;
  std::string reason_;
  std::size_t written_ = 0;
  std::size_t drop_after_ = 0;  // 0: never
};

struct Route {
  std::string path;
  std::map<std::string, std::string> query;
};

std::optional<Route> parse_target(std::string_view target) {
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return std::nullopt;
  Route route;
  route.path = std::string(parsed->path());
  for (auto param : parsed->params()) route.query[std::string(param.key)] = param.has_value ? std::string(param.value) : "";
  return route;
}

template <typename Body>
void add_cors(http::response<Body>& res) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
  res.set(http::field::access_control_allow_methods, "GET, OPTIONS");
}

http::response<http::string_body> text_response(const http::request<http::string_body>& req, http::status status,
                                                std::string body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain");
  add_cors(res);
  res.keep_alive(false);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

std::string token_of(const http::request<http::string_body>& req, const Route& route) {
  const auto auth = req[http::field::authorization];
  if (auth.starts_with("Bearer ")) return std::string(auth.substr(7));
  if (auto it = route.query.find("access_token"); it != route.query.end()) return it->second;
  return {};
}

class FrontImpl final : public Front {
 public:
  FrontImpl(asio::io_context& io, FrontOptions options, Accepted accepted)
      : io_(io), acceptor_(io), options_(std::move(options)), accepted_(std::move(accepted)) {}

  std::expected<void, std::string> listen() {
    beast::error_code ec;
    const auto address = asio::ip::make_address(options_.host, ec);
    if (ec) return std::unexpected("bad listen address " + options_.host);
    const tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    return {};
  }

  void stop() override {
    beast::error_code ignored;
    acceptor_.close(ignored);
  }

  std::uint16_t port() const override { return port_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        continue;
      }
      // Signalling answers are short writes: none waits for a delayed acknowledgement.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io_, serve(beast::tcp_stream(std::move(socket))), asio::detached);
    }
  }

  asio::awaitable<void> serve(beast::tcp_stream stream) {
    beast::error_code peer_ec;
    const auto remote = stream.socket().remote_endpoint(peer_ec);
    const std::string peer = peer_ec ? "client" : remote.address().to_string() + ":" + std::to_string(remote.port());
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    stream.expires_after(std::chrono::seconds(10));
    auto [ec, size] = co_await http::async_read(stream, buffer, req, use_tuple);
    if (ec) co_return;

    auto reply = [&](http::response<http::string_body> res) -> asio::awaitable<void> {
      // A client gone before the answer is not the double's problem.
      (void)co_await http::async_write(stream, res, use_tuple);
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    };

    const auto route = parse_target(req.target());
    if (!route) {
      co_await reply(text_response(req, http::status::bad_request, "bad request target"));
      co_return;
    }
    if (req.method() == http::verb::options) {
      co_await reply(text_response(req, http::status::no_content, ""));
      co_return;
    }
    // Newer clients try the single-connection form first; answering 404 with
    // CORS headers makes them fall back to "/rtc".
    if (route->path == "/rtc/v1" || route->path == "/rtc/v1/validate") {
      co_await reply(text_response(req, http::status::not_found, "not found"));
      co_return;
    }
    if (route->path != "/rtc" && route->path != "/rtc/validate") {
      co_await reply(text_response(req, http::status::not_found, "not found"));
      co_return;
    }

    const std::string token = token_of(req, *route);
    auto claims = token.empty() ? std::expected<TokenClaims, std::string>(std::unexpected("no token"))
                                : verify_token(token, options_.secret, static_cast<std::int64_t>(std::time(nullptr)));
    if (!claims) {
      log(peer + ": refused " + route->path + ": " + claims.error());
      co_await reply(text_response(req, http::status::unauthorized, "invalid token: " + claims.error()));
      co_return;
    }
    if (route->path == "/rtc/validate") {
      co_await reply(text_response(req, http::status::ok, "success"));
      co_return;
    }
    if (!websocket::is_upgrade(req)) {
      co_await reply(text_response(req, http::status::bad_request, "expected a websocket upgrade"));
      co_return;
    }

    JoinRequest join;
    join.claims = std::move(*claims);
    const auto flag = [&](const char* key, bool fallback) {
      auto it = route->query.find(key);
      if (it == route->query.end()) return fallback;
      return it->second == "1" || it->second == "true";
    };
    join.reconnect = flag("reconnect", false);
    join.auto_subscribe = flag("auto_subscribe", true);
    if (auto it = route->query.find("sid"); it != route->query.end()) join.sid = it->second;
    if (auto it = route->query.find("protocol"); it != route->query.end()) {
      join.protocol = std::atoi(it->second.c_str());
    }

    stream.expires_never();
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    ws.read_message_max(kMaxFrame);
    ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(10), options_.idle_timeout, false});
    auto [accept_ec] = co_await ws.async_accept(req, use_tuple);
    if (accept_ec) {
      log(peer + ": websocket accept failed: " + accept_ec.message());
      co_return;
    }
    accepted_(std::make_shared<WsConnection>(std::move(ws), peer), std::move(join));
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  FrontOptions options_;
  Accepted accepted_;
  std::uint16_t port_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Front>, std::string> start_front(asio::io_context& io, FrontOptions options,
                                                               Front::Accepted accepted) {
  auto front = std::make_unique<FrontImpl>(io, std::move(options), std::move(accepted));
  if (auto listening = front->listen(); !listening) return std::unexpected(listening.error());
  return front;
}

}  // namespace zorvel::media_double
