#pragma once
// The realtime WebSocket of the double ("/api/v1/events"): the ticket as the
// first message, then whatever a test pushes to an organisation's
// connections: notices, other text, binary frames, Pings (their Pongs are
// kept), a Close message, a dropped connection; or no answer to the upgrade.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace zorvel::backend_double {

class EventConnection;

class EventChannel {
 public:
  using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  // The organisation a ticket was issued for; none when it is not a valid one.
  using Redeem = std::function<std::optional<std::string>(std::string_view ticket)>;
  // The upgrade's outcome for the request record: status, client gone.
  using Finish = std::function<void(int status, bool client_closed)>;

  explicit EventChannel(Redeem redeem) : redeem_(std::move(redeem)) {}

  // One upgraded connection, to its end. On the connection's strand.
  boost::asio::awaitable<void> serve(TlsStream stream, boost::beast::http::request<boost::beast::http::string_body> upgrade,
                                     Finish finish);

  // Each returns how many of the organisation's connections it reached. Any thread.
  std::size_t push_text(std::string_view organization, std::string_view text);
  std::size_t push_binary(std::string_view organization, std::string_view bytes);
  std::size_t ping(std::string_view organization, std::string_view payload);
  // A Close message (1001, going away), then the close handshake.
  std::size_t close(std::string_view organization);
  // The TCP connection ends with no Close message.
  std::size_t drop(std::string_view organization);
  std::size_t count(std::string_view organization) const;

  // While on, upgrade requests are read and never answered.
  void set_silent(bool silent);
  // The payloads of the Pongs received, in order.
  std::vector<std::string> pongs() const;

 private:
  std::vector<std::shared_ptr<EventConnection>> connections(std::string_view organization) const;

  Redeem redeem_;
  mutable std::mutex mutex_;
  std::multimap<std::string, std::weak_ptr<EventConnection>, std::less<>> open_;  // guarded by mutex_
  std::vector<std::string> pongs_;                                                // guarded by mutex_
  bool silent_ = false;                                                           // guarded by mutex_
};

}  // namespace zorvel::backend_double
