#pragma once
// A bare signalling client for the double's tests: a Beast WebSocket that
// sends SignalRequests and reads SignalResponses, every wait bounded.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "zorvel/rtc/signal.pb.h"

namespace zorvel::media_double::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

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

struct HttpReply {
  int status = 0;
  std::string allow_origin;
  std::string body;
};

inline HttpReply http_get(std::uint16_t port, const std::string& target, const std::string& bearer = {}) {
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

class RawClient {
 public:
  RawClient() : ws_(io_) {}

  // Opens the WebSocket; returns 101 on success or the refusing HTTP status.
  int connect(std::uint16_t port, const std::string& target, const std::string& bearer = {}) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return 0;
    if (!bearer.empty()) {
      ws_.set_option(websocket::stream_base::decorator(
          [bearer](websocket::request_type& req) { req.set(http::field::authorization, "Bearer " + bearer); }));
    }
    websocket::response_type res;
    run_for(io_, beast::get_lowest_layer(ws_), 5s, [&](bool& done) {
      ws_.async_handshake(res, "127.0.0.1", target, [&](beast::error_code e) {
        ec = e;
        done = true;
      });
    });
    ws_.binary(true);
    return res.result_int();
  }

  void send(const signal::SignalRequest& request) { send_bytes(request.SerializeAsString(), true); }

  void send_bytes(const std::string& bytes, bool binary) {
    if (ended_) return;
    ws_.binary(binary);
    bool done = false;
    auto keep = std::make_shared<std::string>(bytes);
    ws_.async_write(asio::buffer(*keep), [&done, keep](beast::error_code, std::size_t) { done = true; });
    pump_until([&] { return done; }, 5s);
    ws_.binary(true);
  }

  // The next response, or nullopt on time-out or when the connection ended.
  std::optional<signal::SignalResponse> read(std::chrono::milliseconds limit = 5s) {
    start_read();
    pump_until([&] { return !inbox_.empty() || ended_; }, limit);
    if (inbox_.empty()) return std::nullopt;
    auto r = std::move(inbox_.front());
    inbox_.pop_front();
    return r;
  }

  // Reads until a response of `which` arrives, skipping all others.
  std::optional<signal::SignalResponse> expect(signal::SignalResponse::MessageCase which,
                                               std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      auto r = read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
      if (!r) {
        if (ended_) return std::nullopt;
        continue;
      }
      if (r->message_case() == which) return r;
    }
  }

  // Reads until the server ends the connection; true when it did in time.
  bool wait_end(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) read(100ms);
    return ended_;
  }

  bool ended() const { return ended_; }
  beast::error_code end_error() const { return end_error_; }
  // The server's close frame code, or 0 when it sent none.
  int close_code() const { return ws_.reason().code; }

 private:
  void start_read() {
    if (reading_ || ended_) return;
    reading_ = true;
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      reading_ = false;
      if (ec) {
        ended_ = true;
        end_error_ = ec;
        return;
      }
      signal::SignalResponse response;
      if (response.ParseFromArray(buffer_.data().data(), static_cast<int>(buffer_.size()))) {
        inbox_.push_back(std::move(response));
      }
      buffer_.consume(buffer_.size());
      start_read();
    });
  }

  template <typename Ready>
  void pump_until(Ready ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return;
      io_.restart();
      io_.run_one_for(deadline - now);
    }
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<signal::SignalResponse> inbox_;
  bool reading_ = false;
  bool ended_ = false;
  beast::error_code end_error_;
};

}  // namespace zorvel::media_double::testing
