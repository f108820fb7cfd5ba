#include "zorvel/base/watch.h"

#include <chrono>
#include <future>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "zorvel/base/runtime.h"

namespace zorvel::base {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// What `changed` gives within a short wait: true, false, or nothing yet.
enum class Outcome { changed, closed, pending };

asio::awaitable<Outcome> look(Watch<int>::Receiver& receiver) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
  auto result = co_await (receiver.changed() || timer.async_wait(asio::use_awaitable));
  if (result.index() == 1) co_return Outcome::pending;
  co_return std::get<0>(result) ? Outcome::changed : Outcome::closed;
}

Outcome wait_outcome(Runtime& runtime, Watch<int>::Receiver& receiver) {
  auto future = asio::co_spawn(runtime.executor(), look(receiver), asio::use_future);
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
  return future.get();
}

TEST(Watch, ChangesWakeTheReaderAndUnchangedWritesDoNot) {
  Runtime runtime(Runtime::Options{.threads = 2});
  auto [sender, receiver] = Watch<int>::channel(1);
  EXPECT_EQ(receiver.read_and_mark_seen(), 1);
  EXPECT_EQ(wait_outcome(runtime, receiver), Outcome::pending);

  EXPECT_FALSE(sender.modify([](int&) { return false; })) << "an edit that changes nothing";
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_EQ(wait_outcome(runtime, receiver), Outcome::pending);

  // A change made before the wait is not lost, and stays until marked seen.
  EXPECT_TRUE(sender.modify([](int& v) { return v = 2, true; }));
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_EQ(wait_outcome(runtime, receiver), Outcome::changed);
  EXPECT_EQ(wait_outcome(runtime, receiver), Outcome::changed);
  EXPECT_EQ(receiver.read_and_mark_seen(), 2);
  EXPECT_EQ(sender.get(), 2);
  EXPECT_EQ(wait_outcome(runtime, receiver), Outcome::pending);
}

TEST(Watch, DroppingTheSenderEndsTheWait) {
  Runtime runtime(Runtime::Options{.threads = 2});
  auto pair = Watch<int>::channel(0);
  auto receiver = std::move(pair.second);
  (void)receiver.read_and_mark_seen();
  {
    auto sender = std::move(pair.first);
    sender.modify([](int& v) { return v = 5, true; });
  }
  EXPECT_EQ(wait_outcome(runtime, receiver), Outcome::changed) << "a change made before the end still counts";
  EXPECT_EQ(receiver.read_and_mark_seen(), 5);
  EXPECT_EQ(wait_outcome(runtime, receiver), Outcome::closed);
}

}  // namespace
}  // namespace zorvel::base
