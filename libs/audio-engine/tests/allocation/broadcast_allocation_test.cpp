// The broadcast's frame path must not allocate per frame: the transport hands
// the session a 10 ms block every 10 ms for as long as the station plays. A
// session in a room of the media-server double is fed as the transport feeds
// it, and every allocation on the feeding thread counts, its waits for room
// included. Its runner links the counting allocation functions of
// counting_allocator.cpp.

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "counting_allocator.h"

#include "zorvel/audio-engine/broadcast.h"
#include "zorvel/base/runtime.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"

namespace zorvel::audio_engine::broadcast {
namespace {

namespace asio = boost::asio;
using allocation::allocations;
using allocation::counting;
using Frame = std::array<std::int16_t, kBlockSamples>;

constexpr char kSecret[] = "broadcast-allocation-secret";
constexpr int kFrames = 250;
constexpr int kWarmUp = 50;  // the first frames may set up buffers, the first waits their timers

struct Fed {
  std::size_t allocations = 0;
  int waits = 0;
  std::string failure;
};

// How a producer hands the session its frames.
struct FramePath {
  std::string name;
  asio::awaitable<std::expected<void, base::Error>> (*hand)(BroadcastSession& session, const Frame& frame, int& waits);
};
void PrintTo(const FramePath& path, std::ostream* out) { *out << path.name; }

// As the transport does: offered while there is room, half the queue waited
// for when there is none.
asio::awaitable<std::expected<void, base::Error>> offer_or_wait(BroadcastSession& session, const Frame& frame,
                                                                int& waits) {
  for (;;) {
    auto offered = session.offer_frame(frame);
    if (!offered) co_return std::unexpected(std::move(offered.error()));
    if (*offered) co_return std::expected<void, base::Error>{};
    ++waits;
    auto room = co_await session.wait_for_room(5);
    if (!room) co_return room;
  }
}

asio::awaitable<std::expected<void, base::Error>> capture(BroadcastSession& session, const Frame& frame, int& waits) {
  ++waits;
  co_return co_await session.capture_frame(frame);
}

asio::awaitable<Fed> feed(BroadcastSession& session, FramePath path) {
  Fed fed;
  Frame frame{};
  allocations = 0;
  for (int n = 0; n < kFrames; ++n) {
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::int16_t>((i * 37 + n * 11) % 4000 - 2000);
    counting = n >= kWarmUp;
    auto handed = co_await path.hand(session, frame, fed.waits);
    counting = false;
    if (!handed) {
      fed.failure = handed.error().text();
      break;
    }
  }
  fed.allocations = allocations;
  co_return fed;
}

class BroadcastAllocation : public ::testing::TestWithParam<FramePath> {};

TEST_P(BroadcastAllocation, AFrameAllocatesNothing) {
  auto server = media_double::Server::start({.secret = kSecret});
  ASSERT_TRUE(server) << server.error();
  // One thread: everything the session's task does runs on it.
  base::Runtime runtime(base::Runtime::Options{.threads = 1});
  const std::string url = "ws://127.0.0.1:" + std::to_string((*server)->port());
  const std::string token = media_double::make_token({.room = "radio", .identity = "station"}, kSecret);
  auto connected =
      asio::co_spawn(runtime.executor(), BroadcastSession::connect(url, token, "zorvel-radio", 100), asio::use_future)
          .get();
  ASSERT_TRUE(connected) << connected.error().text();
  std::unique_ptr<BroadcastSession> session = std::move(*connected);

  const Fed fed = asio::co_spawn(runtime.executor(), feed(*session, GetParam()), asio::use_future).get();
  EXPECT_EQ(fed.failure, "");
  // The queue was full most of the time: the waits for room were counted too.
  EXPECT_GT(fed.waits, (kFrames - kWarmUp) / 10);
  EXPECT_EQ(fed.allocations, 0u);

  asio::co_spawn(runtime.executor(), BroadcastSession::close(std::move(session)), asio::use_future).get();
  (*server)->stop();
}

INSTANTIATE_TEST_SUITE_P(Paths, BroadcastAllocation,
                         ::testing::Values(FramePath{"offered_or_waited_for", offer_or_wait},
                                           FramePath{"captured", capture}),
                         [](const ::testing::TestParamInfo<FramePath>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvel::audio_engine::broadcast
