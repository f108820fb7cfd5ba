// The client against a scripted server: what it sends, and how every kind of
// bad input ends (an error or an event, never a crash or a hang).
#include <functional>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "run.h"
#include "scripted_server.h"
#include "signal_connection.h"
#include "zorvel/rtc/room.h"

namespace zorvel::rtc {
namespace {

using testing::Frame;
using testing::Reply;
using testing::ScriptedServer;

RoomOptions quick() {
  RoomOptions options;
  options.join_timeout = std::chrono::milliseconds(500);
  options.resume_attempts = 1;
  options.rejoin_attempts = 1;
  return options;
}

std::expected<Room::Connected, base::Error> connect(const std::string& url, const std::string& token = "token",
                                RoomOptions options = quick()) {
  return testing::run(Room::connect(url, token, options));
}

template <class E>
bool wait_for(RoomEvents& events, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = events.receive_for(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!event) return false;
    if (std::holds_alternative<E>(*event)) return true;
  }
  return false;
}

uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

TEST(Signalling, JoinRequestCarriesTokenAndClientParameters) {
  ScriptedServer server([](int, const std::string&) { return Reply{101, {{testing::join_frame()}}}; });
  auto connected = connect(server.url() + "/base/", "a b+c");
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(connected->room.connection_state(), ConnectionState::connected);
  EXPECT_EQ(to_string(connected->room.connection_state()), "Connected");
  EXPECT_EQ(connected->room.name(), "room");
  EXPECT_EQ(connected->room.local_participant().info().identity, "self");
  auto target = server.targets().at(0);
  EXPECT_EQ(target.rfind("/base/rtc?access_token=a%20b%2Bc&", 0), 0u) << target;
  for (auto part : {"auto_subscribe=1", "sdk=cpp", "version=", "protocol="}) {
    EXPECT_NE(target.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(testing::run(connected->room.close()));
  EXPECT_EQ(connected->room.connection_state(), ConnectionState::disconnected);
  EXPECT_EQ(to_string(connected->room.connection_state()), "Disconnected");
  // Closing again is harmless.
  EXPECT_TRUE(testing::run(connected->room.close()));
}

TEST(Signalling, CloseTellsTheServerAndEndsTheEventStream) {
  ScriptedServer server([](int, const std::string&) { return Reply{101, {{testing::join_frame()}}}; });
  auto connected = connect(server.url());
  ASSERT_TRUE(connected);
  EXPECT_TRUE(testing::run(connected->room.close()));
  EXPECT_TRUE(wait_for<event::Disconnected>(connected->events));
  EXPECT_EQ(connected->events.try_receive().error(), RoomEvents::Empty::closed);
  for (int i = 0; i < 50 && server.received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto received = server.received();
  ASSERT_FALSE(received.empty());
  EXPECT_TRUE(received.back().has_leave());
  EXPECT_EQ(received.back().leave().reason(), zorvel::signal::CLIENT_INITIATED);
}

TEST(Signalling, ConnectFailuresEndInAClearError) {
  std::string truncated = testing::join_frame();
  truncated.resize(truncated.size() / 2);
  zorvel::signal::SignalResponse unknown;
  unknown.GetReflection()->MutableUnknownFields(&unknown)->AddVarint(99, 7);
  zorvel::signal::SignalResponse leave;
  leave.mutable_leave()->set_reason(zorvel::signal::PARTICIPANT_REMOVED);

  // Answers too long to read get a deadline their status line surely meets
  // on a loaded machine; the endless body runs into the short one.
  constexpr std::chrono::milliseconds kLong{5000};
  struct Case {
    const char* name;
    Reply reply;
    const char* code;
    std::chrono::milliseconds deadline{500};
  };
  const Case cases[] = {
      {"token refused", {401, {}}, "unauthorized"},
      {"forbidden", {403, {}}, "unauthorized"},
      {"not found", {404, {}}, "connect_failed"},
      {"token refused at length", {.status = 401, .body = std::string(200 * 1024, 'x')}, "unauthorized"},
      {"token refused at great length", {.status = 401, .body = std::string(9 * 1024 * 1024, 'x')}, "unauthorized",
       kLong},
      {"not found at great length", {.status = 404, .body = std::string(9 * 1024 * 1024, 'x')}, "connect_failed",
       kLong},
      {"token refused, body past the deadline", {.status = 401, .endless_body = true}, "unauthorized"},
      {"no answer to the upgrade", {.answer = false}, "timed_out"},
      {"malformed frame", {101, {{std::string("\xff\xff\xff\xff\x0f", 5)}}}, "invalid_message"},
      {"truncated frame", {101, {{truncated}}}, "invalid_message"},
      {"unknown message", {101, {{unknown.SerializeAsString()}}}, "invalid_message"},
      {"text frame", {101, {{"{\"join\":{}}", true}}}, "invalid_message"},
      {"leave instead of join", {101, {{leave.SerializeAsString()}}}, "join_refused"},
      {"silence", {101, {}}, "timed_out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](int, const std::string&) { return c.reply; });
    auto started = std::chrono::steady_clock::now();
    RoomOptions options = quick();
    options.join_timeout = c.deadline;
    auto connected = connect(server.url(), "token", options);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().code, c.code) << connected.error().message;
    EXPECT_EQ(connected.error().message.find("answered 500"), std::string::npos) << connected.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.deadline + std::chrono::milliseconds(4500));
  }
}

TEST(Signalling, BadUrlsEndInAClearError) {
  struct Case {
    std::string url;
    const char* code;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:" + std::to_string(closed_port()), "connect_failed"},
      {"ftp://127.0.0.1/", "invalid_url"},
      {"not a url", "invalid_url"},
      {"ws:///nohost", "invalid_url"},
      {"ws://host.invalid:7880", "connect_failed"},
      // Bytes that would end the Host header, and ports no socket has.
      {"ws://localhost%0D%0AX-Injected/", "invalid_url"},
      {"ws://127.0.0.1%0D%0AX-Injected/", "invalid_url"},
      {"ws://127.0.0.1:65536", "invalid_url"},
      {"ws://127.0.0.1:0", "invalid_url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto connected = connect(c.url);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().code, c.code) << connected.error().message;
  }
}

TEST(Signalling, RoomUrlsGiveTheirEndpoint) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* path;
  };
  const Case cases[] = {
      {"wss://media.example.com", true, "media.example.com", "443", ""},
      {"http://127.0.0.1:7880/base/", false, "127.0.0.1", "7880", "/base"},
      {"https://[::1]:8443/a/b//", true, "::1", "8443", "/a/b"},
      {"ws://media.example.com:/", false, "media.example.com", "80", ""},
      // The path begins the request target as the URL writes it: decoded, it
      // would end the request line or start the query.
      {"ws://h/a%20b%0D%0AX-Injected:%201/", false, "h", "80", "/a%20b%0D%0AX-Injected:%201"},
      {"ws://h/%3Frtc", false, "h", "80", "/%3Frtc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto endpoint = internal::parse_room_url(c.url);
    ASSERT_TRUE(endpoint) << endpoint.error().message;
    EXPECT_EQ(endpoint->tls, c.tls);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
    EXPECT_EQ(endpoint->path, c.path);
  }
}

// A refusal's body may repeat the request or the token; what the client
// passes on of it must not.
TEST(Signalling, ErrorsNeverShowTheToken) {
  const std::string token = "secret token+value";
  const std::string encoded = "secret%20token%2Bvalue";
  const struct {
    const char* name;
    int status;
    std::function<std::string(const std::string& target)> body;
  } cases[] = {
      {"plain refusal", 401, [](const std::string&) { return "refused by script"; }},
      {"refusal repeating the request", 401, [](const std::string& target) { return "no entry for " + target; }},
      {"not found repeating the request", 404, [](const std::string& target) { return "<p>" + target + "</p>"; }},
      {"refusal naming the token", 403, [&](const std::string&) { return "bad token " + token + " (" + token + ")"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](int, const std::string& target) {
      return Reply{.status = c.status, .body = c.body(target)};
    });
    auto connected = connect(server.url(), token);
    ASSERT_FALSE(connected);
    const auto& message = connected.error().message;
    EXPECT_EQ(message.find(token), std::string::npos) << message;
    EXPECT_EQ(message.find(encoded), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(c.status)), std::string::npos) << message;
  }
}

// Nor do the lines the room writes while it recovers.
TEST(Signalling, RecoveryLinesNeverShowTheToken) {
  const std::string token = "secret-token-value";
  ScriptedServer server([&](int index, const std::string& target) {
    if (index == 0) return Reply{101, {{testing::join_frame()}}};
    return Reply{.status = 401, .body = "no entry for " + target};
  });
  auto connected = connect(server.url(), token);
  ASSERT_TRUE(connected);
  ::testing::internal::CaptureStderr();
  server.drop_all();
  const bool ended = wait_for<event::Disconnected>(connected->events);
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_NE(written.find("resume failed (unauthorized)"), std::string::npos) << written;
  EXPECT_EQ(written.find(token), std::string::npos) << written;
}

TEST(Signalling, UnknownMessagesAfterJoinAreIgnored) {
  zorvel::signal::SignalResponse unknown;
  unknown.GetReflection()->MutableUnknownFields(&unknown)->AddLengthDelimited(77, "future");
  zorvel::signal::SignalResponse leave;
  leave.mutable_leave()->set_reason(zorvel::signal::ROOM_DELETED);
  ScriptedServer server([&](int, const std::string&) {
    return Reply{101, {{testing::join_frame()}, {unknown.SerializeAsString()}, {leave.SerializeAsString()}}};
  });
  auto connected = connect(server.url());
  ASSERT_TRUE(connected);
  // The unknown message changes nothing; the leave after it is still read.
  auto event = connected->events.receive_for(std::chrono::seconds(5));
  ASSERT_TRUE(event);
  ASSERT_TRUE(std::holds_alternative<event::Disconnected>(*event));
  EXPECT_EQ(std::get<event::Disconnected>(*event).reason, DisconnectReason::room_deleted);
  EXPECT_EQ(connected->room.connection_state(), ConnectionState::disconnected);
}

TEST(Signalling, MalformedFrameAfterJoinReconnects) {
  // Connection 0 joins, then sends garbage; the resume (1) is answered, so the room recovers.
  zorvel::signal::SignalResponse reconnect;
  reconnect.mutable_reconnect();
  ScriptedServer server([&](int index, const std::string&) {
    if (index == 0) return Reply{101, {{testing::join_frame()}, {std::string("\x0a\xff", 2)}}};
    // The resume is answered late, so the room is seen reconnecting meanwhile.
    return Reply{101, {{reconnect.SerializeAsString()}}, std::chrono::milliseconds(300)};
  });
  auto connected = connect(server.url());
  ASSERT_TRUE(connected);
  EXPECT_TRUE(wait_for<event::Reconnecting>(connected->events));
  EXPECT_EQ(connected->room.connection_state(), ConnectionState::reconnecting);
  EXPECT_EQ(to_string(connected->room.connection_state()), "Reconnecting");
  EXPECT_TRUE(wait_for<event::Reconnected>(connected->events));
  EXPECT_EQ(connected->room.connection_state(), ConnectionState::connected);
  auto targets = server.targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_NE(targets[1].find("reconnect=1"), std::string::npos);
  EXPECT_NE(targets[1].find("sid=PA_self"), std::string::npos);
}

TEST(Signalling, UnrecoverableLossEndsDisconnected) {
  ScriptedServer server([&](int index, const std::string&) {
    if (index == 0) return Reply{101, {{testing::join_frame()}}};
    return Reply{401, {}};
  });
  auto connected = connect(server.url());
  ASSERT_TRUE(connected);
  server.drop_all();
  EXPECT_TRUE(wait_for<event::Reconnecting>(connected->events));
  auto event = connected->events.receive_for(std::chrono::seconds(10));
  ASSERT_TRUE(event);
  ASSERT_TRUE(std::holds_alternative<event::Disconnected>(*event));
  EXPECT_EQ(std::get<event::Disconnected>(*event).reason, DisconnectReason::signal_lost);
  EXPECT_FALSE(connected->events.receive_for(std::chrono::seconds(1)));
}

TEST(Signalling, SilentServerIsNoticedByPing) {
  // Pings every second, a two-second timeout, whatever the server asks for
  // beyond those; the server never answers.
  RoomOptions options = quick();
  options.ping_limits = {.interval_fallback = std::chrono::seconds(1), .interval_max = std::chrono::seconds(1),
                         .timeout_fallback = std::chrono::seconds(2), .timeout_max = std::chrono::seconds(2)};
  struct Case {
    const char* name;
    int interval;
    int timeout;
  };
  const Case cases[] = {
      {"as asked", 1, 2},
      {"liveness switched off", 0, 0},
      {"below zero", -5, -1},
      {"an interval of 2^31 - 1", 2147483647, 2},
      {"a timeout of 2^31 - 1", 1, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](int index, const std::string&) {
      if (index == 0) return Reply{101, {{testing::join_frame("PA_self", c.interval, c.timeout)}}};
      return Reply{401, {}};
    });
    auto connected = connect(server.url(), "token", options);
    ASSERT_TRUE(connected);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for<event::Reconnecting>(connected->events));
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    bool pinged = false;
    for (const auto& request : server.received()) pinged = pinged || request.has_ping() || request.has_ping_req();
    EXPECT_TRUE(pinged);
  }
}

}  // namespace
}  // namespace zorvel::rtc
