#include "zorvel/base/task.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "zorvel/base/broadcast.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/wakeup.h"

namespace zorvel::base {
namespace {

using namespace std::chrono_literals;

void join(Runtime& runtime, const Task& task) {
  ASSERT_EQ(asio::co_spawn(runtime.executor(), task.join(), asio::use_future).wait_for(10s),
            std::future_status::ready);
}

struct Steps {
  std::atomic<bool> started{false};
  std::atomic<bool> after_wait{false};
};

asio::awaitable<void> wait_on_timer(Steps& steps, std::chrono::milliseconds duration) {
  steps.started = true;
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
  steps.after_wait = true;
}

asio::awaitable<void> wait_on_wakeup(Steps& steps, Wakeup& wakeup) {
  steps.started = true;
  co_await wakeup.wait();
  steps.after_wait = true;
}

asio::awaitable<void> wait_on_broadcast(Steps& steps, BroadcastReceiver<int>& receiver) {
  steps.started = true;
  (void)co_await receiver.recv();
  steps.after_wait = true;
}

// A wait on the first of two, as deadlines are written.
asio::awaitable<void> wait_on_race(Steps& steps) {
  using namespace asio::experimental::awaitable_operators;
  steps.started = true;
  asio::steady_timer first(co_await asio::this_coro::executor, 1h), second(co_await asio::this_coro::executor, 1h);
  co_await (first.async_wait(asio::use_awaitable) || second.async_wait(asio::use_awaitable));
  steps.after_wait = true;
}

asio::awaitable<void> fail(std::string what) {
  throw std::runtime_error(what);
  co_return;
}

void wait_until(const std::atomic<bool>& flag) {
  for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(1ms);
}

TEST(TaskTest, EndsByItselfAndWakesItsJoiners) {
  Runtime runtime(Runtime::Options{.threads = 2});
  Steps steps;
  const Task task = spawn_task(runtime.executor(), wait_on_timer(steps, 20ms), "timer");
  wait_until(steps.started);
  EXPECT_FALSE(task.is_finished());
  join(runtime, task);
  EXPECT_TRUE(task.is_finished());
  EXPECT_TRUE(steps.after_wait);
  task.abort();  // after the end: nothing happens
  join(runtime, task);
}

TEST(TaskTest, AbortEndsTheTaskAtItsWaitWithoutTheRemainingSteps) {
  Runtime runtime(Runtime::Options{.threads = 2});
  Steps on_timer, on_wakeup, on_broadcast, on_race;
  Wakeup wakeup;
  auto [sender, receiver] = make_broadcast<int>(4);
  const Task tasks[] = {
      spawn_task(runtime.executor(), wait_on_timer(on_timer, 1h), "timer"),
      spawn_task(runtime.executor(), wait_on_wakeup(on_wakeup, wakeup), "wakeup"),
      spawn_task(runtime.executor(), wait_on_broadcast(on_broadcast, receiver), "broadcast"),
      spawn_task(runtime.executor(), wait_on_race(on_race), "race"),
  };
  for (const Steps* steps : {&on_timer, &on_wakeup, &on_broadcast, &on_race}) wait_until(steps->started);
  std::this_thread::sleep_for(5ms);

  ::testing::internal::CaptureStderr();
  for (const Task& task : tasks) task.abort();
  for (const Task& task : tasks) join(runtime, task);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // an abort is no failure
  for (const Steps* steps : {&on_timer, &on_wakeup, &on_broadcast, &on_race}) EXPECT_FALSE(steps->after_wait);
  sender.send(1);  // the receiver is free again
  EXPECT_TRUE(receiver.try_recv().has_value());
}

TEST(TaskTest, AbortRightAfterSpawningStopsTheBodyBeforeItsWait) {
  Runtime runtime(Runtime::Options{.threads = 2});
  for (int round = 0; round < 50; ++round) {
    Steps steps;
    const Task task = spawn_task(runtime.executor(), wait_on_timer(steps, 1h));
    task.abort();
    join(runtime, task);
    EXPECT_FALSE(steps.after_wait);
  }
}

TEST(TaskTest, FailureIsReportedOnOneLine) {
  Runtime runtime(Runtime::Options{.threads = 1});
  ::testing::internal::CaptureStderr();
  const Task task = spawn_task(runtime.executor(), fail("boom"), "sync");
  join(runtime, task);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[runtime] task sync failed: boom\n");
  EXPECT_TRUE(task.is_finished());
}

TEST(TaskTest, EmptyHandleIsFinished) {
  Runtime runtime(Runtime::Options{.threads = 1});
  const Task none;
  EXPECT_TRUE(none.is_finished());
  none.abort();
  join(runtime, none);
}

}  // namespace
}  // namespace zorvel::base
