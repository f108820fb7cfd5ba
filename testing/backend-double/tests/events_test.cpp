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
#include <optional>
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
  // The next text message, or the error that ended the stream; an error too
  // when nothing comes within 5 s.
  std::string read() {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> done;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { done = ec; });
    io_.restart();
    io_.run_for(5s);
    if (!done) {
      beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run();
      return "error: nothing came";
    }
    if (*done) return "error: " + done->message();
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
  std::string fresh_key() {
    char key[40];
    std::snprintf(key, sizeof key, "7a6b5c4d-3e2f-4a1b-9c8d-%012d", ++keys_);
    return key;
  }
  std::string ticket(std::string_view organization = kDefaultOrganization) {
    const auto answer = test::call(
        *server_, {.method = "POST", .path = "/api/v1/events/ticket",
                   .body = nlohmann::json({{"organization_id", organization}}).dump(),
                   .headers = {test::json_header(), test::key_header(fresh_key())},
                   .token = token_});
    return nlohmann::json::parse(answer.body).value("ticket", "");
  }
  bool connections(std::size_t count, std::string_view organization = kDefaultOrganization) {
    for (int i = 0; i < 200; ++i) {
      if (server_->event_connections(organization) == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::unique_ptr<Server> server_;
  std::string token_;
  int keys_ = 0;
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

// Every change of a station reaches the realtime connections of its
// organisation as one notice, and no other organisation's. A marker pushed
// after each step shows that nothing more came before it.
TEST_F(Events, EveryStationChangeSendsOneNotice) {
  using nlohmann::json;
  const std::string ours(kDefaultOrganization);
  const std::string theirs = "6e7f8a9b-0c1d-4e2f-8a3b-4c5d6e7f8a9b";
  json world = json::parse(server_->world());
  json other = world["organizations"][0];
  other["id"] = theirs;
  other["station"]["organization_id"] = theirs;
  world["organizations"].push_back(other);
  ASSERT_TRUE(server_->set_world(world.dump()));
  EventSocket socket(*server_);
  socket.send(ticket(ours));
  EventSocket elsewhere(*server_);
  elsewhere.send(ticket(theirs));
  ASSERT_TRUE(connections(1, ours));
  ASSERT_TRUE(connections(1, theirs));

  const std::string notice = R"({"kind":"state.changed","change_kind":"radio_station_update"})";
  const auto control = [](std::string action, json more = json::object()) {
    more["type"] = "radio_control";
    more["action"] = action;
    return more;
  };
  const json record = {{"playback_state", "PAUSED"}, {"current_position_ms", 5}, {"revision", 7}};
  struct Case {
    const char* name;
    json step;  // an object: a control command; a text: a control line ("ORG": ours)
    std::string answer;  // the command's status, or the control's reply
    bool to_ours;
    std::string organization = "";  // the command's, when not ours
    std::string key = "";           // the command's idempotency key, when given
  };
  const std::string replayed = "00000000-0000-4000-8000-00000000aaaa";
  const std::vector<Case> cases = {
      {"PLAY", control("PLAY", {{"media_hash", std::string(64, 'e')}, {"duration_ms", 90'000}}), "200", true},
      {"PAUSE", control("PAUSE", {{"position_ms", 100}}), "200", true},
      {"RESUME", control("RESUME"), "200", true},
      {"SEEK", control("SEEK", {{"position_ms", 10}}), "200", true, "", replayed},
      {"the same SEEK replayed", control("SEEK", {{"position_ms", 10}}), "200", false, "", replayed},
      {"TAKEOVER", control("TAKEOVER"), "200", true},
      {"RETURN_AUTO", control("RETURN_AUTO"), "200", true},
      {"STOP", control("STOP"), "200", true},
      {"a stale revision", control("STOP", {{"revision", 1}}), "409", false},
      {"an unknown action", control("JUMP"), "400", false},
      {"a SEEK without a position", control("SEEK"), "400", false},
      {"the other organisation's command", control("STOP"), "200", false, theirs},
      {"put-station", "put-station ORG " + record.dump(), "ok", true},
      {"put-station null", "put-station ORG null", "ok", true},
      {"a command without a station", control("STOP"), "404", false},
      {"a record put again", "put-station ORG " + record.dump(), "ok", true},
      {"a position set", "station-position ORG 400", "ok", true},
      {"a refused position", "station-position ORG x", "error usage: station-position ORG MS", false},
      {"a frozen clock", "station-clock ORG freeze", "ok", false},
      {"a running clock", "station-clock ORG run", "ok", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.step.is_string()) {
      std::string line = c.step;
      line.replace(line.find("ORG"), 3, ours);
      ASSERT_EQ(server_->control(line), c.answer);
    } else {
      const std::string organization = c.organization.empty() ? ours : c.organization;
      const auto answer = test::call(
          *server_, {.method = "POST", .path = "/api/v1/commands",
                     .body = json({{"organization_id", organization}, {"command", c.step}}).dump(),
                     .headers = {test::json_header(), test::key_header(c.key.empty() ? fresh_key() : c.key)},
                     .token = token_});
      ASSERT_EQ(std::to_string(answer.status), c.answer) << answer.body;
    }
    const std::string marker = std::string("after ") + c.name;
    ASSERT_EQ(server_->push_event(ours, marker), 1u);
    ASSERT_EQ(server_->push_event(theirs, marker), 1u);
    if (c.to_ours) {
      EXPECT_EQ(socket.read(), notice);
    }
    EXPECT_EQ(socket.read(), marker) << (c.to_ours ? "one notice" : "no notice");
    if (c.organization == theirs) {
      EXPECT_EQ(elsewhere.read(), notice);
    }
    EXPECT_EQ(elsewhere.read(), marker) << "nothing from another organisation's station";
  }
}

}  // namespace
}  // namespace zorvel::backend_double
