#include "tasks/background.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/native.h"

namespace zorvel::desktop {
namespace {

std::mutex ran_mutex;
std::vector<std::string> ran;  // guarded by ran_mutex

void note(std::string what) {
  std::lock_guard lock(ran_mutex);
  ran.push_back(std::move(what));
}

template <int N>
boost::asio::awaitable<void> task(std::shared_ptr<Native> native) {
  note("task " + std::to_string(N) + (native ? " with Native" : ""));
  co_return;
}

struct Recorder {
  boost::asio::io_context io;
  std::vector<std::string> started;
  std::vector<std::thread> threads;
  std::optional<std::string> refuse_thread;  // this thread fails to start

  BackgroundStarter starter() {
    return {
        .spawn =
            [this](std::string_view name, boost::asio::awaitable<void> body) {
              started.emplace_back(name);
              boost::asio::co_spawn(io, std::move(body), boost::asio::detached);
            },
        .thread = [this](std::string_view name, std::function<void()> body) -> std::expected<void, base::Error> {
          if (refuse_thread == name) return std::unexpected(base::Error{"thread_unavailable", "Resource temporarily unavailable"});
          started.emplace_back(std::string("thread ") + std::string(name));
          threads.emplace_back(std::move(body));
          return {};
        },
    };
  }
  void finish() {
    io.run();
    for (auto& t : threads) t.join();
  }
};

BackgroundWork full_roster() {
  return {
      .realtime = task<1>,
      .radio_watchdog = task<2>,
      .update_check_loop = task<3>,
      .telemetry_loop = task<4>,
      .input_listener =
          [](input_engine::InputSender sender) {
            for (std::uint16_t code = 1; code <= 3; ++code) sender.send({.device = "event0", .code = code});
          },
      .input_consumer =
          [](input_engine::InputReceiver receiver, std::shared_ptr<Native> native) {
            while (auto event = receiver.receive()) note("consumed " + std::to_string(event->code));
            note(native ? "consumer ended with Native" : "consumer ended");
          },
      .relay_voice_events = task<8>,
      .relay_transmission = task<9>,
      .control_loop = task<10>,
  };
}

TEST(Background, TheRosterStartsInItsOrder) {
  ran.clear();
  Recorder recorder;
  auto native = std::make_shared<Native>(Native::Parts{});
  ASSERT_TRUE(start_background_work(full_roster(), native, recorder.starter()));
  EXPECT_EQ(recorder.started, (std::vector<std::string>{"realtime", "radio_watchdog", "update_check_loop",
                                                         "telemetry_loop", "thread input_listener",
                                                         "thread input_consumer", "relay_voice_events",
                                                         "relay_transmission", "control_loop"}));
  recorder.finish();
  // The listener's events reach the consumer through the channel, which
  // closes once the listener is done.
  std::vector<std::string> consumed;
  for (const auto& line : ran) {
    if (line.starts_with("consumed") || line.starts_with("consumer")) consumed.push_back(line);
  }
  EXPECT_EQ(consumed, (std::vector<std::string>{"consumed 1", "consumed 2", "consumed 3", "consumer ended with Native"}));
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "task 1 with Native"), 1);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "task 10 with Native"), 1);
}

TEST(Background, WorkNotBuiltYetIsLeftOut) {
  Recorder recorder;
  BackgroundWork work;
  work.radio_watchdog = task<2>;
  work.input_consumer = [](input_engine::InputReceiver receiver, std::shared_ptr<Native>) {
    // Nobody sends: the channel is closed from the start.
    EXPECT_EQ(receiver.receive(), std::nullopt);
  };
  work.control_loop = task<10>;
  ASSERT_TRUE(start_background_work(work, std::make_shared<Native>(Native::Parts{}), recorder.starter()));
  EXPECT_EQ(recorder.started, (std::vector<std::string>{"radio_watchdog", "thread input_consumer", "control_loop"}));
  recorder.finish();
  EXPECT_TRUE(start_background_work(BackgroundWork{}, nullptr, recorder.starter())) << "an empty roster starts nothing";
}

TEST(Background, AThreadThatCannotStartEndsStartUp) {
  Recorder recorder;
  recorder.refuse_thread = "input_consumer";
  const auto started = start_background_work(full_roster(), std::make_shared<Native>(Native::Parts{}), recorder.starter());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "failed to spawn thread: Resource temporarily unavailable");
  EXPECT_EQ(recorder.started.back(), "thread input_listener") << "nothing after the failing thread starts";
  recorder.finish();
}

TEST(Background, PlainThreadsRun) {
  std::promise<void> ran_body;
  auto done = ran_body.get_future();
  ASSERT_TRUE(start_plain_thread([&ran_body] { ran_body.set_value(); }));
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace zorvel::desktop
