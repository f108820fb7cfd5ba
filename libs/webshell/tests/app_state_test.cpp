// Managed state and native event listeners: the parts of App that work
// without a display.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_impl.h"
#include "zorvel/webshell/app.h"

namespace zorvel::webshell {
namespace {

struct Counter {
  int value = 0;
};

std::unique_ptr<App> bare_app() { return std::make_unique<App>(std::make_unique<App::Impl>()); }

TEST(AppStateTest, OneValuePerTypeFirstOneKept) {
  auto app = bare_app();
  EXPECT_EQ(app->try_state<Counter>(), nullptr);
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(app->manage(first));
  EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(app->try_state<Counter>(), first);
  EXPECT_EQ(app->try_state<std::string>(), nullptr) << "types are told apart";
  EXPECT_TRUE(app->manage(std::make_shared<std::string>("text")));
  EXPECT_EQ(*app->try_state<std::string>(), "text");
}

TEST(AppStateTest, ConcurrentManageKeepsExactlyOne) {
  auto app = bare_app();
  std::atomic<int> kept = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (app->manage(std::make_shared<Counter>(Counter{i}))) ++kept;
      EXPECT_NE(app->try_state<Counter>(), nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(kept.load(), 1);
}

TEST(AppEventsTest, ListenersRunOnTheEmittingThreadForTheirEventOnly) {
  auto app = bare_app();
  std::vector<std::string> seen;
  std::thread::id ran_on;
  app->listen("ptt-state", [&](std::string_view payload) {
    seen.emplace_back(payload);
    ran_on = std::this_thread::get_id();
  });
  app->listen("voice-state", [&](std::string_view) { seen.emplace_back("wrong event"); });
  std::thread emitter([&] { app->emit("ptt-state", R"("net-1")"); });
  const auto emitter_id = emitter.get_id();
  emitter.join();
  ASSERT_EQ(seen, std::vector<std::string>{R"("net-1")"});
  EXPECT_EQ(ran_on, emitter_id);
}

TEST(AppEventsTest, UnlistenStopsDeliveryEvenFromInsideAHandler) {
  auto app = bare_app();
  int calls = 0;
  App::ListenerId self = 0;
  self = app->listen("once", [&](std::string_view) {
    ++calls;
    app->unlisten(self);
  });
  app->emit("once", "null");
  app->emit("once", "null");
  EXPECT_EQ(calls, 1);
}

TEST(AppEventsTest, PayloadThatIsNotJsonIsDropped) {
  auto app = bare_app();
  int calls = 0;
  app->listen("e", [&](std::string_view) { ++calls; });
  ::testing::internal::CaptureStderr();
  app->emit("e", "{not json");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(err, "[webshell] event e dropped: the payload is not JSON\n");
}

TEST(AppEventsTest, ThrowingListenerDoesNotStopTheOthers) {
  auto app = bare_app();
  int calls = 0;
  app->listen("e", [](std::string_view) { throw std::runtime_error("bad listener"); });
  app->listen("e", [&](std::string_view) { ++calls; });
  ::testing::internal::CaptureStderr();
  app->emit("e", "1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err, "[webshell] event listener failed: bad listener\n");
}

}  // namespace
}  // namespace zorvel::webshell
