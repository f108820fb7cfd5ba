#include "raw_client.h"

#include <deque>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace zorvel::media_double::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Runs one asynchronous operation on `io` for at most `limit`; on time-out
// the stream's operations are cancelled. True when the operation completed.
template <typename Stream, typename Start>
bool run_for(asio::io_context& io, Stream& lowest, std::chrono::milliseconds limit, Start start) {
  bool done = false;
  start(done);
  io.restart();
  io.run_for(limit);
  if (!done) {
    lowest.cancel();
    io.restart();
    io.run_for(2s);
  }
  return done;
}

}  // namespace

HttpReply http_get(std::uint16_t port, const std::string& target, const std::string& bearer) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  HttpReply reply;
  beast::error_code ec;
  stream.socket().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return reply;
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
  http::write(stream, req, ec);
  if (ec) return reply;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  run_for(io, stream, 5s, [&](bool& done) {
    http::async_read(stream, buffer, res, [&](beast::error_code, std::size_t) { done = true; });
  });
  reply.status = res.result_int();
  reply.allow_origin = std::string(res[http::field::access_control_allow_origin]);
  reply.body = res.body();
  return reply;
}

struct RawClient::Impl {
  Impl() : ws(io) {}

  void start_read() {
    if (reading || ended) return;
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (ec) {
        ended = true;
        end_error = ec;
        return;
      }
      signal::SignalResponse response;
      if (response.ParseFromArray(buffer.data().data(), static_cast<int>(buffer.size()))) {
        inbox.push_back(std::move(response));
      }
      buffer.consume(buffer.size());
      start_read();
    });
  }

  template <typename Ready>
  void pump_until(Ready ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return;
      io.restart();
      io.run_one_for(deadline - now);
    }
  }

  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::deque<signal::SignalResponse> inbox;
  bool reading = false;
  bool ended = false;
  beast::error_code end_error;
};

RawClient::RawClient() : impl_(std::make_unique<Impl>()) {}
RawClient::~RawClient() = default;

int RawClient::connect(std::uint16_t port, const std::string& target, const std::string& bearer) {
  auto& ws = impl_->ws;
  beast::error_code ec;
  beast::get_lowest_layer(ws).socket().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return 0;
  if (!bearer.empty()) {
    ws.set_option(websocket::stream_base::decorator(
        [bearer](websocket::request_type& req) { req.set(http::field::authorization, "Bearer " + bearer); }));
  }
  websocket::response_type res;
  run_for(impl_->io, beast::get_lowest_layer(ws), 5s, [&](bool& done) {
    ws.async_handshake(res, "127.0.0.1", target, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
  });
  ws.binary(true);
  return res.result_int();
}

void RawClient::send_bytes(const std::string& bytes, bool binary) {
  if (impl_->ended) return;
  impl_->ws.binary(binary);
  bool done = false;
  auto keep = std::make_shared<std::string>(bytes);
  impl_->ws.async_write(asio::buffer(*keep), [&done, keep](beast::error_code, std::size_t) { done = true; });
  impl_->pump_until([&] { return done; }, 5s);
  impl_->ws.binary(true);
}

std::optional<signal::SignalResponse> RawClient::read(std::chrono::milliseconds limit) {
  impl_->start_read();
  impl_->pump_until([&] { return !impl_->inbox.empty() || impl_->ended; }, limit);
  if (impl_->inbox.empty()) return std::nullopt;
  auto r = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  return r;
}

std::optional<signal::SignalResponse> RawClient::expect(signal::SignalResponse::MessageCase which,
                                                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    auto r = read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (!r) {
      if (impl_->ended) return std::nullopt;
      continue;
    }
    if (r->message_case() == which) return r;
  }
}

bool RawClient::wait_end(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!impl_->ended && std::chrono::steady_clock::now() < deadline) read(100ms);
  return impl_->ended;
}

bool RawClient::ended() const { return impl_->ended; }
boost::system::error_code RawClient::end_error() const { return impl_->end_error; }
int RawClient::close_code() const { return impl_->ws.reason().code; }

}  // namespace zorvel::media_double::testing
