#include "state/radio_runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>

#include "zorvel/base/runtime.h"

namespace zorvel::desktop {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class RadioRuntimeTest : public ::testing::Test {
 protected:
  RadioRuntimeTest() : runtime_(base::Runtime::start()), radio_(RadioRuntime::create(1.0f)) {}

  template <class T>
  T run(asio::awaitable<T> body) {
    return asio::co_spawn(runtime_.executor(), std::move(body), asio::use_future).get();
  }
  void run_void(asio::awaitable<void> body) { asio::co_spawn(runtime_.executor(), std::move(body), asio::use_future).get(); }

  // A transport stand-in that runs until stopped, told to stop, or aborted.
  void start_broadcast(std::chrono::milliseconds length = 60s) {
    auto stop = radio_->arm_stop();
    {
      std::lock_guard lock(radio_->local_mutex);
      radio_->local = {.revision = 7, .position_ms = 1500, .media_id = media_};
    }
    radio_->active.store(true);
    auto body = [](RadioRuntime::StopSignal::Receiver stop, std::chrono::milliseconds length) -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, length);
      stop.read_and_mark_seen();
      co_await timer.async_wait(asio::use_awaitable);
    };
    radio_->task = base::spawn_task(runtime_.executor(), body(std::move(stop), length), "transport");
  }
  RadioPhase phase() { return run(radio_->phase()); }

  base::Runtime& runtime_;
  std::shared_ptr<RadioRuntime> radio_;
  const base::Uuid media_ = *base::Uuid::parse("7d1c4a52-91f3-4d6b-8c2e-3f5a6b7c8d9e");
};

TEST_F(RadioRuntimeTest, StartsIdle) {
  EXPECT_EQ(phase(), RadioPhase::idle);
  EXPECT_FALSE(run(radio_->is_running()));
  EXPECT_FALSE(run(radio_->needs_recovery()));
  EXPECT_EQ(RadioRuntime::create(7.0f)->volume.load(), 2.0f);
  EXPECT_EQ(RadioRuntime::create(-1.0f)->volume.load(), 0.0f);
}

TEST_F(RadioRuntimeTest, StopLocalHaltsAndForgets) {
  run_void(radio_->stop_local());  // idle: nothing to do
  EXPECT_EQ(phase(), RadioPhase::idle);

  start_broadcast();
  EXPECT_EQ(phase(), RadioPhase::broadcasting);
  run_void(radio_->stop_local());
  EXPECT_FALSE(run(radio_->is_running()));
  EXPECT_EQ(radio_->media_id(), std::nullopt);
  EXPECT_EQ(radio_->revision(), std::nullopt);
  EXPECT_EQ(radio_->local.position_ms, 0u);
  EXPECT_FALSE(radio_->active.load());
  EXPECT_FALSE(radio_->stop.has_value());
  EXPECT_EQ(phase(), RadioPhase::idle);
}

TEST_F(RadioRuntimeTest, HaltSendsTheStopSignal) {
  auto stop = radio_->arm_stop();
  stop.read_and_mark_seen();
  run_void([](std::shared_ptr<RadioRuntime> radio) -> asio::awaitable<void> {
    auto held = co_await radio->transport.lock();
    co_await radio->halt_transport(std::nullopt, false);
  }(radio_));
  EXPECT_TRUE(stop.has_changed());
  EXPECT_TRUE(stop.read_and_mark_seen());
}

TEST_F(RadioRuntimeTest, PauseKeepsMediaAndRevision) {
  start_broadcast();
  run_void(radio_->pause_local(-40));
  EXPECT_EQ(radio_->local.position_ms, 0u);
  EXPECT_EQ(radio_->media_id(), media_);
  EXPECT_EQ(radio_->revision(), 7);
  EXPECT_EQ(phase(), RadioPhase::paused);

  run_void(radio_->pause_local(90'000));
  EXPECT_EQ(radio_->local.position_ms, 90'000u);
  radio_->set_revision(std::nullopt);
  EXPECT_EQ(radio_->revision(), std::nullopt);
  EXPECT_EQ(radio_->media_id(), media_);
  EXPECT_EQ(radio_->local.position_ms, 90'000u);
}

TEST_F(RadioRuntimeTest, PhasesOfATransportThatEnded) {
  // A transport whose room failed ends with `active` still set.
  start_broadcast(1ms);
  for (int i = 0; i < 500 && run(radio_->is_running()); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(run(radio_->is_running())) << "the transport stand-in did not end";
  EXPECT_EQ(phase(), RadioPhase::broken);
  EXPECT_TRUE(run(radio_->needs_recovery()));
  // One that reached the media's end clears it.
  radio_->active.store(false);
  EXPECT_EQ(phase(), RadioPhase::ended);
  EXPECT_FALSE(run(radio_->needs_recovery()));

  // Active with no task: the start failed after the state was written.
  run_void(radio_->stop_local());
  radio_->active.store(true);
  {
    std::lock_guard lock(radio_->local_mutex);
    radio_->local.media_id = media_;
  }
  EXPECT_EQ(phase(), RadioPhase::starting_failed);
  EXPECT_TRUE(run(radio_->needs_recovery()));
}

}  // namespace
}  // namespace zorvel::desktop
