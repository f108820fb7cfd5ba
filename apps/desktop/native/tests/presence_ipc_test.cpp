// The IPC connection against the chat-client peer: frames, messages, the
// handshake and the activity request.
#include "presence/ipc_connection.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "presence/socket_search.h"
#include "presence_fixture.h"

namespace zorvel::desktop::presence {
namespace {

using namespace testing;
using nlohmann::json;
using zorvel::testing::ipc_frame;
using zorvel::testing::ipc_header;

class PresenceIpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = start_peer({.directory = dir_.path().string(), .client_id = "77"});
    ASSERT_TRUE(peer_);
  }

  // A fresh connection to the peer, its handshake not made.
  Rpc open() {
    const int n = peer_->connections() + 1;
    auto rpc = finish(runtime_, connect_unix(env_of({{"XDG_RUNTIME_DIR", dir_.path().string()}})));
    EXPECT_TRUE(rpc) << rpc.error().message;
    EXPECT_TRUE(peer_->wait_until([&] { return peer_->connection_open(n); }, 5s));
    return std::move(*rpc);
  }

  // A connection past its handshake.
  Rpc ready() {
    Rpc rpc = open();
    auto done = finish(runtime_, rpc.handshake("77"));
    EXPECT_TRUE(done) << done.error().message;
    return rpc;
  }

  base::Runtime runtime_{base::Runtime::Options{.threads = 2}};
  TempDir dir_{"zorvel-ipc"};
  std::unique_ptr<ChatIpcPeer> peer_;
};

std::string frame_text(const IoResult<Frame>& frame) {
  if (!frame) return "error " + frame.error().code + ": " + frame.error().message;
  return std::to_string(frame->opcode) + " " + std::to_string(frame->payload.size()) + " bytes";
}

TEST_F(PresenceIpcTest, FramesAreCutFromWhatArrives) {
  const std::string big(65536, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> pieces;    // written one after another
    bool close_after = false;
    std::vector<std::string> expected;  // one per read_frame call
  };
  const Case cases[] = {
      {"a payload of exactly the limit", {ipc_frame(1, big)}, false, {"1 65536 bytes"}},
      {"a header above the limit, no payload sent", {ipc_header(1, 65537)}, false,
       {"error other: Oversized Discord IPC frame", "error other: Oversized Discord IPC frame"}},
      {"an empty payload", {ipc_frame(4, "")}, false, {"4 0 bytes"}},
      {"split in the header and in the payload",
       {ipc_frame(1, "{\"a\":1}").substr(0, 3), ipc_frame(1, "{\"a\":1}").substr(3, 7),
        ipc_frame(1, "{\"a\":1}").substr(10)},
       false, {"1 7 bytes"}},
      // Both frames come with one read; the second call must not read again
      // (the next read would meet the end of the stream).
      {"two frames at once", {ipc_frame(3, "ab") + ipc_frame(1, "{}")}, true,
       {"3 2 bytes", "1 2 bytes", "error unexpected_eof: the chat client closed the socket"}},
      {"the peer closes", {}, true, {"error unexpected_eof: the chat client closed the socket"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rpc rpc = open();
    auto first = begin(runtime_, rpc.read_frame());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) {
        EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout) << "a part of a frame is not a frame";
      }
      ASSERT_TRUE(peer_->send(c.pieces[i]));
    }
    if (c.close_after) peer_->close_connection();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    std::vector<std::string> got = {frame_text(first.get())};
    while (got.size() < c.expected.size()) got.push_back(frame_text(finish(runtime_, rpc.read_frame())));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(PresenceIpcTest, ReceivingAnswersPingsAndStopsAtTheFirstMessage) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // the message's "evt", or the error
  };
  const Case cases[] = {
      {"a ping first", ipc_frame(3, "p\x01\x02") + ipc_frame(1, R"({"evt":"X"})"), "X"},
      {"a pong first", ipc_frame(4, "q") + ipc_frame(1, R"({"evt":"Y"})"), "Y"},
      {"an error event", ipc_frame(1, R"({"evt":"ERROR","data":{}})"), "error other: Discord rejected the activity"},
      {"opcode 2", ipc_frame(2, R"({"code":1000})"), "error other: Discord IPC closed"},
      {"opcode 0", ipc_frame(0, "{}"), "error other: Discord IPC closed"},
      {"opcode 5", ipc_frame(5, "{}"), "error other: Discord IPC closed"},
      {"not JSON", ipc_frame(1, "{nope"), "error invalid_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rpc rpc = ready();
    const int connection = peer_->connections();
    ASSERT_TRUE(peer_->send(c.bytes));
    auto message = finish(runtime_, rpc.receive());
    const std::string got = message ? (*message)["evt"].get<std::string>()
                                    : "error " + message.error().code +
                                          (message.error().code == "invalid_json" ? "" : ": " + message.error().message);
    EXPECT_EQ(got, c.expected);
    if (c.bytes.starts_with(ipc_frame(3, "p\x01\x02"))) {
      ASSERT_TRUE(peer_->wait_until([&] { return !messages(*peer_, 4, connection).empty(); }, 5s));
      for (const auto& frame : peer_->received()) {
        if (frame.opcode == 4) {
          EXPECT_EQ(frame.payload, "p\x01\x02") << "the same payload bytes";
        }
      }
    }
  }
}

TEST_F(PresenceIpcTest, TheHandshakeWaitsForReady) {
  struct Case {
    ChatIpcPeer::Handshake answer;
    std::string expected;
  };
  const Case cases[] = {
      {ChatIpcPeer::Handshake::ready, "ok"},
      {ChatIpcPeer::Handshake::error, "Discord rejected the activity"},
      {ChatIpcPeer::Handshake::other, "Discord IPC not ready"},
      {ChatIpcPeer::Handshake::close, "Discord IPC closed"},
  };
  for (const auto& c : cases) {
    peer_->set_handshake(c.answer);
    Rpc rpc = open();
    auto done = finish(runtime_, rpc.handshake("77"));
    EXPECT_EQ(done ? "ok" : done.error().message, c.expected);
  }
  EXPECT_TRUE(peer_->faults().empty()) << peer_->faults().front();
  for (const auto& hello : messages(*peer_, 0)) EXPECT_EQ(hello, json::parse(R"({"client_id":"77","v":1})"));

  // A ping before the answer is answered and the wait goes on.
  peer_->set_handshake(ChatIpcPeer::Handshake::silent);
  Rpc rpc = open();
  auto done = begin(runtime_, rpc.handshake("77"));
  ASSERT_TRUE(peer_->wait_until([&] { return messages(*peer_, 0).size() == 5; }, 5s));
  peer_->send(ipc_frame(3, "[1]"));
  ASSERT_TRUE(peer_->wait_until([&] { return !messages(*peer_, 4).empty(); }, 5s));
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  peer_->send(ipc_frame(1, R"({"evt":"READY"})"));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

TEST_F(PresenceIpcTest, TheActivityReplyIsTheOneWithTheRequestsNonceAndCmd) {
  Rpc rpc = ready();
  peer_->set_activity(ChatIpcPeer::Activity::silent);
  const json wanted = {{"state", "Client open"}, {"type", 0}};
  auto done = begin(runtime_, rpc.activity(wanted));
  ASSERT_TRUE(peer_->wait_until([&] { return messages(*peer_, 1).size() == 1; }, 5s));
  const auto raw = peer_->received().back().payload;
  const json request = json::parse(raw);
  EXPECT_EQ(raw, request.dump()) << "compact, keys sorted";
  EXPECT_EQ(request["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(request["args"]["pid"], ::getpid());
  EXPECT_EQ(request["args"]["activity"], wanted);
  const std::string nonce = request["nonce"];
  EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << nonce;

  const json skipped[] = {
      {{"cmd", "SET_ACTIVITY"}, {"nonce", "another"}, {"evt", nullptr}},
      {{"cmd", "GET_ACTIVITY"}, {"nonce", nonce}, {"evt", nullptr}},
      {{"cmd", "DISPATCH"}, {"evt", "ACTIVITY_JOIN"}},
      {{"cmd", "SET_ACTIVITY"}, {"nonce", nullptr}},
  };
  for (const auto& message : skipped) peer_->send(ipc_frame(1, message.dump()));
  peer_->send(ipc_frame(3, "{}"));
  ASSERT_TRUE(peer_->wait_until([&] { return !messages(*peer_, 4).empty(); }, 5s));
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout) << "none of those is the reply";
  peer_->send(ipc_frame(1, json{{"cmd", "SET_ACTIVITY"}, {"nonce", nonce}, {"evt", nullptr}}.dump()));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get());

  // Clearing is matched the same way; a refusal ends it.
  peer_->set_activity(ChatIpcPeer::Activity::reply);
  EXPECT_TRUE(finish(runtime_, rpc.activity(json(nullptr))));
  EXPECT_TRUE(messages(*peer_, 1).back()["args"]["activity"].is_null());
  EXPECT_TRUE(messages(*peer_, 1).back()["args"].contains("activity"));
  peer_->set_activity(ChatIpcPeer::Activity::error);
  auto refused = finish(runtime_, rpc.activity(json(nullptr)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Discord rejected the activity");
  EXPECT_TRUE(peer_->faults().empty());
}

// A stream that takes `accept` bytes per write, then none until the end of time.
class StallingStream final : public Stream {
 public:
  explicit StallingStream(std::size_t accept, std::string& written) : accept_(accept), written_(written) {}
  asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t>) override {
    co_await stall();
    co_return std::size_t{0};
  }
  asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    if (accept_ == 0) co_await stall();
    const std::size_t n = std::min(accept_, bytes.size());
    written_.append(reinterpret_cast<const char*>(bytes.data()), n);
    accept_ -= n;
    co_return n;
  }

 private:
  static asio::awaitable<void> stall() {
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(asio::use_awaitable);
  }
  std::size_t accept_;
  std::string& written_;
};

asio::awaitable<bool> abandoned_after(Rpc& rpc, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (rpc.send(kMessage, "{\"a\":1}") || timer.async_wait(asio::use_awaitable));
  co_return outcome.index() == 1;
}

TEST(PresenceIpc, NothingMoreIsWrittenAfterAFrameWasCutShort) {
  base::Runtime runtime{base::Runtime::Options{.threads = 1}};
  std::string written;
  Rpc rpc(std::make_unique<StallingStream>(5, written));
  EXPECT_TRUE(finish(runtime, abandoned_after(rpc, 50ms)));
  EXPECT_EQ(written.size(), 5u);
  auto again = finish(runtime, rpc.send(kMessage, "{}"));
  EXPECT_FALSE(again) << "the peer would read the rest of the cut frame from it";
  EXPECT_EQ(written.size(), 5u);
}

}  // namespace
}  // namespace zorvel::desktop::presence
