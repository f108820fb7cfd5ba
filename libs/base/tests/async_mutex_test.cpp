#include "zorvel/base/async_mutex.h"

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "zorvel/base/runtime.h"
#include "zorvel/base/task.h"

namespace zorvel::base {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(AsyncMutexTest, TryLockFailsWhileHeldAndSucceedsOnceReleased) {
  AsyncMutex mutex;
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());
  auto moved = std::move(*guard);
  guard.reset();
  EXPECT_FALSE(mutex.try_lock().has_value());  // the moved guard still holds it
  { auto gone = std::move(moved); }
  EXPECT_TRUE(mutex.try_lock().has_value());
}

struct Order {
  std::mutex mutex;
  std::vector<int> entered;  // guarded by mutex
};

asio::awaitable<void> take_in_turn(AsyncMutex& lock, Order& order, int id) {
  auto guard = co_await lock.lock();
  {
    std::lock_guard entered(order.mutex);
    order.entered.push_back(id);
  }
  co_await sleep_for(1ms);
}

TEST(AsyncMutexTest, WaitersGetTheLockInTheOrderTheyAsked) {
  Runtime runtime(Runtime::Options{.threads = 1});
  AsyncMutex mutex;
  Order order;
  auto held = mutex.try_lock();
  std::vector<Task> tasks;
  for (int id = 0; id < 5; ++id) {
    tasks.push_back(spawn_task(runtime.executor(), take_in_turn(mutex, order, id)));
    std::this_thread::sleep_for(5ms);  // let each one queue up before the next
  }
  held.reset();
  for (auto& task : tasks) {
    ASSERT_EQ(asio::co_spawn(runtime.executor(), task.join(), asio::use_future).wait_for(10s),
              std::future_status::ready);
  }
  EXPECT_EQ(order.entered, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutexTest, AbortedWaiterLeavesTheQueueWithoutTheLock) {
  Runtime runtime(Runtime::Options{.threads = 2});
  AsyncMutex mutex;
  Order order;
  auto held = mutex.try_lock();
  auto aborted = spawn_task(runtime.executor(), take_in_turn(mutex, order, 1));
  std::this_thread::sleep_for(5ms);
  auto next = spawn_task(runtime.executor(), take_in_turn(mutex, order, 2));
  std::this_thread::sleep_for(5ms);
  aborted.abort();
  ASSERT_EQ(asio::co_spawn(runtime.executor(), aborted.join(), asio::use_future).wait_for(10s),
            std::future_status::ready);
  held.reset();
  ASSERT_EQ(asio::co_spawn(runtime.executor(), next.join(), asio::use_future).wait_for(10s),
            std::future_status::ready);
  EXPECT_EQ(order.entered, (std::vector<int>{2}));
  EXPECT_TRUE(mutex.try_lock().has_value());
}

asio::awaitable<void> add_under_lock(AsyncMutex& lock, int& counter, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await lock.lock();
    const int seen = counter;
    co_await sleep_for(0ms);  // give the other tasks a chance to break in
    counter = seen + 1;
  }
}

TEST(AsyncMutexTest, ExcludesTasksAcrossWaitsOnSeveralThreads) {
  Runtime runtime(Runtime::Options{.threads = 4});
  AsyncMutex mutex;
  int counter = 0;  // guarded by mutex
  std::vector<std::future<void>> done;
  for (int t = 0; t < 8; ++t) {
    done.push_back(asio::co_spawn(runtime.executor(), add_under_lock(mutex, counter, 100), asio::use_future));
  }
  for (auto& one : done) ASSERT_EQ(one.wait_for(20s), std::future_status::ready);
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(counter, 800);
}

}  // namespace
}  // namespace zorvel::base
