#pragma once
// The layer under the signalling WebSocket that keeps the first bytes the
// server sends. The WebSocket handshake reads the server's answer whole and,
// when that fails (an answer too long, a connection cut), reports no status
// at all; the kept status line still says whether the server refused the
// token. Runs on the room's io thread, like the stream it wraps.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace zorvel::rtc::internal {

template <class Next>
class HandshakeStream {
 public:
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit HandshakeStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // The status of the server's answer as its first line gives it
  // ("HTTP/1.1 401 ..."), when that much arrived.
  std::optional<int> answered_status() const {
    std::string_view head(head_);
    if (!head.starts_with("HTTP/") || head.size() < 12) return std::nullopt;
    const auto space = head.find(' ');
    if (space == std::string_view::npos || space + 4 > head.size()) return std::nullopt;
    int status = 0;
    for (char c : head.substr(space + 1, 3)) {
      if (c < '0' || c > '9') return std::nullopt;
      status = status * 10 + (c - '0');
    }
    return status;
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& buffers) {
          auto executor = boost::asio::get_associated_executor(handler, get_executor());
          next_.async_read_some(
              buffers, boost::asio::bind_executor(executor, [this, buffers, handler = std::move(handler)](
                                                                boost::beast::error_code ec, std::size_t n) mutable {
                keep(buffers, n);
                std::move(handler)(ec, n);
              }));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  static constexpr std::size_t kKept = 64;

  template <class MutableBuffers>
  void keep(const MutableBuffers& buffers, std::size_t n) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && n > 0 && head_.size() < kKept; ++it) {
      const boost::asio::const_buffer buffer(*it);
      const std::size_t take = std::min({n, buffer.size(), kKept - head_.size()});
      head_.append(static_cast<const char*>(buffer.data()), take);
      n -= std::min(n, buffer.size());
    }
  }

  Next next_;
  std::string head_;  // the first bytes read, at most kKept
};

// The WebSocket's closing handshake ends the connection through the layer below.
template <class Next>
void teardown(boost::beast::role_type role, HandshakeStream<Next>& stream, boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, HandshakeStream<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace zorvel::rtc::internal
