#include "zorvel/base/broadcast.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "zorvel/base/runtime.h"

namespace zorvel::base {
namespace {

using namespace std::chrono_literals;
using Kind = BroadcastError::Kind;

std::expected<int, BroadcastError> value(int v) { return v; }
std::expected<int, BroadcastError> error(Kind kind, std::uint64_t missed = 0) {
  return std::unexpected(BroadcastError{kind, missed});
}

TEST(BroadcastTest, EveryReceiverGetsEveryValueSentAfterItSubscribed) {
  auto [sender, first] = make_broadcast<int>(8);
  EXPECT_EQ(sender.send(1), 1u);
  auto second = sender.subscribe();
  EXPECT_EQ(sender.send(2), 2u);

  EXPECT_EQ(first.try_recv(), value(1));
  EXPECT_EQ(first.try_recv(), value(2));
  EXPECT_EQ(first.try_recv(), error(Kind::empty));
  EXPECT_EQ(second.try_recv(), value(2));
  EXPECT_EQ(second.try_recv(), error(Kind::empty));
}

TEST(BroadcastTest, SendWithoutReceiversIsNoFailure) {
  auto [sender, receiver] = make_broadcast<std::string>(2);
  { auto dropped = std::move(receiver); }
  EXPECT_EQ(sender.receiver_count(), 0u);
  EXPECT_EQ(sender.send("nobody"), 0u);
  auto late = sender.subscribe();
  EXPECT_EQ(late.try_recv().error().kind, Kind::empty);
}

TEST(BroadcastTest, SlowReceiverIsToldHowManyItMissedThenGetsTheOldestKept) {
  struct Case {
    std::size_t capacity;
    int sent;
    std::uint64_t missed;  // 0: no lag
  };
  for (const Case c : {Case{4, 4, 0}, Case{4, 5, 1}, Case{4, 10, 6}, Case{1, 3, 2}, Case{64, 65, 1}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " sent " << c.sent);
    auto [sender, receiver] = make_broadcast<int>(c.capacity);
    for (int i = 0; i < c.sent; ++i) sender.send(i);
    if (c.missed > 0) {
      EXPECT_EQ(receiver.try_recv(), error(Kind::lagged, c.missed));
    }
    for (int i = static_cast<int>(c.missed); i < c.sent; ++i) EXPECT_EQ(receiver.try_recv(), value(i));
    EXPECT_EQ(receiver.try_recv(), error(Kind::empty));
  }
}

TEST(BroadcastTest, ClosesWhenTheLastSenderGoesAfterDeliveringWhatIsKept) {
  auto [sender, receiver] = make_broadcast<int>(4);
  auto copy = sender;
  sender.send(7);
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.try_recv(), value(7));
  EXPECT_EQ(receiver.try_recv(), error(Kind::empty));  // the copy keeps it open
  copy.send(8);
  { auto gone = std::move(copy); }
  EXPECT_EQ(receiver.try_recv(), value(8));
  EXPECT_EQ(receiver.try_recv(), error(Kind::closed));
  EXPECT_EQ(receiver.try_recv(), error(Kind::closed));
}

asio::awaitable<std::vector<std::expected<int, BroadcastError>>> receive_until_closed(
    BroadcastReceiver<int>& receiver) {
  std::vector<std::expected<int, BroadcastError>> received;
  while (true) {
    auto next = co_await receiver.recv();
    received.push_back(next);
    if (!next && next.error().kind == Kind::closed) co_return received;
  }
}

TEST(BroadcastTest, WaitingReceiverWakesForValuesFromOtherThreadsAndForClosing) {
  Runtime runtime(Runtime::Options{.threads = 2});
  auto [sender, receiver] = make_broadcast<int>(1024);
  auto received = asio::co_spawn(runtime.executor(), receive_until_closed(receiver), asio::use_future);

  // Several threads send at once; each thread's values arrive in its order.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([sender = sender, t] {
      for (int i = 0; i < kEach; ++i) {
        sender.send(t * kEach + i);
        if (i % 50 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  { auto gone = std::move(sender); }

  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  const auto values = received.get();
  ASSERT_EQ(values.size(), kThreads * kEach + 1u);
  std::vector<int> last(kThreads, -1);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    ASSERT_TRUE(values[i].has_value());
    const int thread = *values[i] / kEach;
    EXPECT_GT(*values[i], last[thread]);
    last[thread] = *values[i];
  }
  EXPECT_EQ(values.back(), error(Kind::closed));
}

TEST(BroadcastTest, WaitingReceiverThatFellBehindIsToldOfTheLag) {
  Runtime runtime(Runtime::Options{.threads = 1});
  auto [sender, receiver] = make_broadcast<int>(2);
  for (int i = 0; i < 5; ++i) sender.send(i);
  auto next = asio::co_spawn(runtime.executor(), receiver.recv(), asio::use_future);
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(next.get(), error(Kind::lagged, 3));
  EXPECT_EQ(receiver.try_recv(), value(3));
}

}  // namespace
}  // namespace zorvel::base
