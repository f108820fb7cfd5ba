#include "event_channel.h"

#include <chrono>
#include <deque>
#include <utility>
#include <variant>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace zorvel::backend_double {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Text {
  std::string data;
};
struct Binary {
  std::string data;
};
struct Ping {
  std::string payload;
};
struct Close {};
using Outgoing = std::variant<Text, Binary, Ping, Close>;
}  // namespace

// One realtime connection; writes are queued on its own strand.
class EventConnection : public std::enable_shared_from_this<EventConnection> {
 public:
  explicit EventConnection(websocket::stream<EventChannel::TlsStream> ws) : ws_(std::move(ws)) {}

  websocket::stream<EventChannel::TlsStream>& ws() { return ws_; }

  void send(Outgoing message) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
      self->queue_.push_back(std::move(message));
      if (self->writing_) return;
      self->writing_ = true;
      asio::co_spawn(self->ws_.get_executor(), self->write_loop(self), asio::detached);
    });
  }

  void drop() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  asio::awaitable<void> write_loop(std::shared_ptr<EventConnection>) {
    while (!queue_.empty()) {
      Outgoing message = std::move(queue_.front());
      queue_.pop_front();
      beast::error_code ec;
      if (auto* text = std::get_if<Text>(&message)) {
        ws_.text(true);
        std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(text->data), use_tuple);
      } else if (auto* binary = std::get_if<Binary>(&message)) {
        ws_.binary(true);
        std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(binary->data), use_tuple);
      } else if (auto* ping = std::get_if<Ping>(&message)) {
        std::tie(ec) = co_await ws_.async_ping(websocket::ping_data(ping->payload.substr(0, 125)), use_tuple);
      } else {
        std::tie(ec) = co_await ws_.async_close(websocket::close_code::going_away, use_tuple);
      }
      if (ec) break;
    }
    writing_ = false;
  }

  websocket::stream<EventChannel::TlsStream> ws_;
  std::deque<Outgoing> queue_;  // on the strand
  bool writing_ = false;        // on the strand
};

asio::awaitable<void> EventChannel::serve(TlsStream stream, http::request<http::string_body> upgrade, Finish finish) {
  bool silent = false;
  {
    std::lock_guard lock(mutex_);
    silent = silent_;
  }
  if (silent) {
    // Holds the socket open until the client gives up.
    beast::get_lowest_layer(stream).expires_never();
    char byte;
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), use_tuple);
      if (ec) break;
    }
    finish(0, true);
    co_return;
  }
  auto connection = std::make_shared<EventConnection>(websocket::stream<TlsStream>(std::move(stream)));
  auto& ws = connection->ws();
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.handshake_timeout = 10s;
  ws.set_option(timeouts);
  if (auto [ec] = co_await ws.async_accept(upgrade, use_tuple); ec) {
    finish(400, true);
    co_return;
  }
  finish(101, false);
  // The first message is the ticket; nothing else authenticates the socket.
  beast::flat_buffer buffer;
  asio::steady_timer deadline(co_await asio::this_coro::executor, 10s);
  deadline.async_wait([connection](beast::error_code ec) {
    if (!ec) connection->drop();
  });
  auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
  deadline.cancel();
  if (ec) co_return;
  const std::string ticket = beast::buffers_to_string(buffer.data());
  buffer.consume(buffer.size());
  const auto organization = ws.got_text() ? redeem_(ticket) : std::nullopt;
  if (!organization) {
    co_await ws.async_close(websocket::close_reason(websocket::close_code::policy_error, "invalid ticket"), use_tuple);
    co_return;
  }
  ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::pong) return;
    std::lock_guard lock(mutex_);
    pongs_.emplace_back(payload);
  });
  {
    std::lock_guard lock(mutex_);
    open_.emplace(*organization, connection);
  }
  for (;;) {
    auto [read_error, read] = co_await ws.async_read(buffer, use_tuple);
    if (read_error) break;
    buffer.consume(buffer.size());
  }
  ws.control_callback();
  std::lock_guard lock(mutex_);
  for (auto it = open_.begin(); it != open_.end();) {
    auto alive = it->second.lock();
    it = (!alive || alive == connection) ? open_.erase(it) : std::next(it);
  }
}

std::vector<std::shared_ptr<EventConnection>> EventChannel::connections(std::string_view organization) const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<EventConnection>> found;
  const auto [first, last] = open_.equal_range(organization);
  for (auto it = first; it != last; ++it) {
    if (auto alive = it->second.lock()) found.push_back(std::move(alive));
  }
  return found;
}

std::size_t EventChannel::push_text(std::string_view organization, std::string_view text) {
  auto found = connections(organization);
  for (auto& connection : found) connection->send(Text{std::string(text)});
  return found.size();
}

std::size_t EventChannel::push_binary(std::string_view organization, std::string_view bytes) {
  auto found = connections(organization);
  for (auto& connection : found) connection->send(Binary{std::string(bytes)});
  return found.size();
}

std::size_t EventChannel::ping(std::string_view organization, std::string_view payload) {
  auto found = connections(organization);
  for (auto& connection : found) connection->send(Ping{std::string(payload)});
  return found.size();
}

std::size_t EventChannel::close(std::string_view organization) {
  auto found = connections(organization);
  for (auto& connection : found) connection->send(Close{});
  return found.size();
}

std::size_t EventChannel::drop(std::string_view organization) {
  auto found = connections(organization);
  for (auto& connection : found) connection->drop();
  return found.size();
}

std::size_t EventChannel::count(std::string_view organization) const { return connections(organization).size(); }

void EventChannel::set_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

std::vector<std::string> EventChannel::pongs() const {
  std::lock_guard lock(mutex_);
  return pongs_;
}

}  // namespace zorvel::backend_double
