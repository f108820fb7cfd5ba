// The realtime channel: a ticket from the API, then a WebSocket whose first
// message must be that ticket.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "client.h"

namespace zorvel::backend_double {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// A blocking client, as simple as the test needs.
class EventSocket {
 public:
  EventSocket(const Server& server) : tls_(asio::ssl::context::tls_client), ws_(io_, tls_) {
    tls_.add_certificate_authority(asio::buffer(server.ca_pem()));
    tls_.set_verify_mode(asio::ssl::verify_peer);
    asio::ip::tcp::resolver resolver(io_);
    beast::get_lowest_layer(ws_).connect(resolver.resolve("127.0.0.1", std::to_string(server.port())));
    ws_.next_layer().handshake(asio::ssl::stream_base::client);
    ws_.handshake("127.0.0.1", "/api/v1/events");
  }
  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  // The next text message, or the error that ended the stream.
  std::string read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return "error: " + ec.message();
    return beast::buffers_to_string(buffer.data());
  }
  websocket::close_reason reason() const { return ws_.reason(); }
  // The next message, its kind first.
  std::string read_kind() {
    auto text = read();
    return (text.starts_with("error") ? "" : ws_.got_text() ? "text " : "binary ") + text;
  }

 private:
  asio::io_context io_;
  asio::ssl::context tls_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
};

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Server::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    token_ = server_->issue_session(kDefaultUser, 600s).access_token;
  }
  std::string ticket() {
    const auto answer = test::call(
        *server_, {.method = "POST", .path = "/api/v1/events/ticket",
                   .body = nlohmann::json({{"organization_id", kDefaultOrganization}}).dump(),
                   .headers = {test::json_header(), test::key_header("7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d")},
                   .token = token_});
    return nlohmann::json::parse(answer.body).value("ticket", "");
  }
  bool connections(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      if (server_->event_connections(kDefaultOrganization) == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::unique_ptr<Server> server_;
  std::string token_;
};

TEST_F(Events, ATicketOpensTheChannelOnce) {
  const std::string once = ticket();
  ASSERT_FALSE(once.empty());
  EventSocket socket(*server_);
  socket.send(once);
  ASSERT_TRUE(connections(1));
  EXPECT_EQ(server_->push_event(kDefaultOrganization, R"({"kind":"state.resync"})"), 1u);
  EXPECT_EQ(socket.read(), R"({"kind":"state.resync"})");
  EXPECT_EQ(server_->close_event_connections(kDefaultOrganization), 1u);
  EXPECT_TRUE(socket.read().starts_with("error"));

  EventSocket reused(*server_);
  reused.send(once);
  EXPECT_TRUE(reused.read().starts_with("error"));
  EXPECT_EQ(reused.reason().code, websocket::close_code::policy_error) << "a ticket serves once";
  EXPECT_EQ(server_->event_connections(kDefaultOrganization), 0u);
}

TEST_F(Events, PushControlsReachTheSocket) {
  EventSocket socket(*server_);
  socket.send(ticket());
  ASSERT_TRUE(connections(1));

  EXPECT_EQ(server_->push_binary_event(kDefaultOrganization, "\x01\x02"), 1u);
  EXPECT_EQ(socket.read_kind(), "binary \x01\x02");
  EXPECT_EQ(server_->push_event(kDefaultOrganization, "not json"), 1u);
  EXPECT_EQ(socket.read_kind(), "text not json");

  // The client answers the Ping while it reads the next message.
  EXPECT_EQ(server_->ping_event_connections(kDefaultOrganization, "p-1"), 1u);
  server_->push_event(kDefaultOrganization, "after");
  EXPECT_EQ(socket.read_kind(), "text after");
  for (int i = 0; i < 200 && server_->event_pongs().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_->event_pongs(), std::vector<std::string>{"p-1"});
  EXPECT_EQ(server_->control("pongs"), R"(ok ["p-1"])");

  EXPECT_EQ(server_->control(std::string("push-close ") + std::string(kDefaultOrganization)), "ok 1");
  EXPECT_TRUE(socket.read().starts_with("error"));
  EXPECT_EQ(socket.reason().code, websocket::close_code::going_away);
  EXPECT_TRUE(connections(0));
}

TEST_F(Events, ASilentDoubleNeverAnswersTheUpgrade) {
  EXPECT_EQ(server_->control("silence-events on"), "ok");
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.add_certificate_authority(asio::buffer(server_->ca_pem()));
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, tls);
  asio::ip::tcp::resolver resolver(io);
  beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", std::to_string(server_->port())));
  ws.next_layer().handshake(asio::ssl::stream_base::client);
  beast::get_lowest_layer(ws).expires_after(500ms);
  beast::error_code failed;
  ws.async_handshake("127.0.0.1", "/api/v1/events", [&](beast::error_code ec) { failed = ec; });
  io.run();
  EXPECT_EQ(failed, beast::error::timeout);
  const auto upgrades = server_->requests("GET", "/api/v1/events");
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_TRUE(server_->wait_until_finished(upgrades[0].id, 2s));
  EXPECT_EQ(server_->control("silence-events off"), "ok");
  EXPECT_EQ(server_->control("silence-events maybe"), "error usage: silence-events on|off");
}

}  // namespace
}  // namespace zorvel::backend_double
