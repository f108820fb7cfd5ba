// The peer refuses what the chat client refuses, so that a test against it
// can fail; a raw socket plays the client here.
#include "zorvel/testing/chat_ipc_peer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Reply {
  std::uint32_t opcode;
  json payload;
};

class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // The next frame, or nothing at the end of the stream.
  std::optional<Reply> next() {
    std::string header = read_exactly(8);
    if (header.size() < 8) return std::nullopt;
    auto u32 = [&](int at) {
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(header[at + i]);
      return v;
    };
    const std::string payload = read_exactly(u32(4));
    return Reply{u32(0), json::parse(payload, nullptr, false)};
  }

 private:
  std::string read_exactly(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, std::min(sizeof chunk, n - out.size()));
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }
  int fd_ = -1;
  bool connected_ = false;
};

const std::string kHello = R"({"client_id":"123","v":1})";

std::string request(const json& args) {
  return json{{"cmd", "SET_ACTIVITY"}, {"nonce", "n-1"}, {"args", args}}.dump();
}

class ChatIpcPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zorvel-peer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string why;
    peer_ = ChatIpcPeer::start({.directory = dir_.string(), .index = 4, .client_id = "123"}, &why);
    ASSERT_TRUE(peer_) << why;
    EXPECT_EQ(peer_->path(), (dir_ / "discord-ipc-4").string());
  }
  void TearDown() override {
    peer_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<ChatIpcPeer> peer_;
};

TEST_F(ChatIpcPeerTest, RefusesABadStartWithACloseFrame) {
  const std::string cases[] = {
      ipc_frame(1, request({{"pid", 1}, {"activity", nullptr}})),  // no handshake
      ipc_frame(0, R"({"client_id":"123","v":2})"),                // another version
      ipc_frame(0, R"({"client_id":"999","v":1})"),                // another application
      ipc_frame(0, R"({"client_id":123,"v":1})"),                  // not a string
      ipc_frame(0, "not json"),
  };
  for (const auto& bytes : cases) {
    RawClient client(peer_->path());
    ASSERT_TRUE(client.connected());
    client.send(bytes);
    const auto reply = client.next();
    ASSERT_TRUE(reply) << bytes.substr(8);
    EXPECT_EQ(reply->opcode, 2u) << bytes.substr(8);
    EXPECT_FALSE(client.next()) << "then the socket closes";
  }
  EXPECT_EQ(peer_->faults().size(), std::size(cases));
}

TEST_F(ChatIpcPeerTest, AnswersTheHandshakeRequestsAndPings) {
  RawClient client(peer_->path());
  ASSERT_TRUE(client.connected());
  client.send(ipc_frame(0, kHello));
  auto ready = client.next();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->opcode, 1u);
  EXPECT_EQ(ready->payload["evt"], "READY");

  struct Case {
    json args;
    const char* evt;  // of the reply; "" for none
  };
  const Case cases[] = {
      {{{"pid", 7}, {"activity", {{"state", "x"}}}}, ""},
      {{{"pid", 7}, {"activity", nullptr}}, ""},
      {{{"activity", nullptr}}, "ERROR"},
      {{{"pid", -7}, {"activity", nullptr}}, "ERROR"},
      {{{"pid", 7}, {"activity", "text"}}, "ERROR"},
  };
  for (const auto& c : cases) {
    client.send(ipc_frame(1, request(c.args)));
    const auto reply = client.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload["nonce"], "n-1");
    EXPECT_EQ(reply->payload["cmd"], "SET_ACTIVITY");
    if (*c.evt) {
      EXPECT_EQ(reply->payload["evt"], c.evt) << c.args;
    } else {
      EXPECT_TRUE(reply->payload["evt"].is_null()) << c.args;
      EXPECT_EQ(reply->payload["data"], c.args["activity"]);
    }
  }
  client.send(ipc_frame(3, R"({"n":5})"));
  const auto pong = client.next();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 4u);
  EXPECT_EQ(pong->payload, json::parse(R"({"n":5})"));

  peer_->set_activity(ChatIpcPeer::Activity::error);
  client.send(ipc_frame(1, request({{"pid", 7}, {"activity", nullptr}})));
  EXPECT_EQ(client.next()->payload["evt"], "ERROR");
  EXPECT_EQ(peer_->received().size(), 1 + std::size(cases) + 2);
}

}  // namespace
}  // namespace zorvel::testing
