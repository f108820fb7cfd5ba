#include "zorvel/base/runtime.h"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace zorvel::base {
namespace {

using namespace std::chrono_literals;

// Runs `body` as a task on `runtime` and waits for it from the test thread.
template <typename Body>
void run_task(Runtime& runtime, Body body) {
  std::promise<void> done;
  auto finished = done.get_future();
  runtime.spawn([](Body body, std::promise<void> done) -> asio::awaitable<void> {
    co_await body();
    done.set_value();
  }(std::move(body), std::move(done)));
  ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
}

TEST(RuntimeTest, ThreadCountDefaultsToTwoToFour) {
  Runtime runtime;
  EXPECT_GE(runtime.thread_count(), 2u);
  EXPECT_LE(runtime.thread_count(), 4u);
  EXPECT_FALSE(runtime.in_runtime_thread());
}

TEST(RuntimeTest, SpawnedTasksRunOnRuntimeThreadsAndAwaitTimers) {
  Runtime runtime(Runtime::Options{.threads = 2});
  bool on_runtime = false;
  run_task(runtime, [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
    co_await timer.async_wait(asio::use_awaitable);
    on_runtime = runtime.in_runtime_thread();
  });
  EXPECT_TRUE(on_runtime);
}

TEST(RuntimeTest, FailingTaskIsReportedOnOneLineAndRuntimeGoesOn) {
  Runtime runtime(Runtime::Options{.threads = 2});
  ::testing::internal::CaptureStderr();
  std::promise<void> thrown;
  runtime.spawn(
      [](std::promise<void>& thrown) -> asio::awaitable<void> {
        thrown.set_value();
        throw std::runtime_error("boom");
        co_return;
      }(thrown),
      "sync");
  thrown.get_future().wait();
  // The failure line is written after the task ends; a second task queued
  // behind it on a two-thread runtime proves the runtime still runs.
  int later = 0;
  run_task(runtime, [&]() -> asio::awaitable<void> {
    later = 1;
    co_return;
  });
  std::this_thread::sleep_for(50ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(later, 1);
  EXPECT_NE(err.find("[runtime] task sync failed: boom\n"), std::string::npos) << err;
}

TEST(RuntimeTest, SpawnBlockingRunsOnThePoolAndResumesOnTheRuntime) {
  Runtime runtime(Runtime::Options{.threads = 2, .blocking_threads = 2});
  bool fn_on_runtime = true;
  bool resumed_on_runtime = false;
  int value = 0;
  run_task(runtime, [&]() -> asio::awaitable<void> {
    value = co_await runtime.spawn_blocking([&] {
      fn_on_runtime = runtime.in_runtime_thread();
      return 42;
    });
    resumed_on_runtime = runtime.in_runtime_thread();
  });
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(fn_on_runtime);
  EXPECT_TRUE(resumed_on_runtime);
}

struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(RuntimeTest, SpawnBlockingCarriesVoidMoveOnlyAndNonDefaultResults) {
  Runtime runtime(Runtime::Options{.threads = 2, .blocking_threads = 2});
  bool ran = false;
  std::unique_ptr<int> owned;
  int plain = 0;
  run_task(runtime, [&]() -> asio::awaitable<void> {
    co_await runtime.spawn_blocking([&] { ran = true; });
    owned = co_await runtime.spawn_blocking([] { return std::make_unique<int>(7); });
    plain = (co_await runtime.spawn_blocking([] { return NoDefault(9); })).value;
  });
  EXPECT_TRUE(ran);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(*owned, 7);
  EXPECT_EQ(plain, 9);
}

TEST(RuntimeTest, SpawnBlockingExceptionReachesTheAwaitingTask) {
  Runtime runtime(Runtime::Options{.threads = 2, .blocking_threads = 1});
  std::string caught;
  run_task(runtime, [&]() -> asio::awaitable<void> {
    try {
      co_await runtime.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
  });
  EXPECT_EQ(caught, "disk gone");
}

TEST(RuntimeTest, BlockingWorkDoesNotStallTheRuntimeThreads) {
  Runtime runtime(Runtime::Options{.threads = 2, .blocking_threads = 2});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> blocking_done;
  runtime.spawn([](Runtime& runtime, std::shared_future<void> released,
                   std::promise<void> done) -> asio::awaitable<void> {
    auto wait = [released] { released.wait(); };
    co_await runtime.spawn_blocking(std::move(wait));
    done.set_value();
  }(runtime, released, std::move(blocking_done)));
  // While the pool thread waits, tasks still run.
  bool other_ran = false;
  run_task(runtime, [&]() -> asio::awaitable<void> {
    other_ran = true;
    co_return;
  });
  EXPECT_TRUE(other_ran);
  release.set_value();
}

TEST(RuntimeTest, ProcessWideRuntimeIsStartedOnce) {
  Runtime& first = Runtime::start();
  Runtime& second = Runtime::start(Runtime::Options{.threads = 3});
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(&Runtime::get(), &first);
  EXPECT_TRUE(Runtime::started());
}

}  // namespace
}  // namespace zorvel::base
