#pragma once
// Rooms of engines in one process, joined to an in-process media-server double.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/noise_suppressor.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/task.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"
#include "run_on.h"

namespace zorvel::audio_engine::testing {

using namespace std::chrono_literals;

inline constexpr char kSecret[] = "room-test-secret";

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Voice events of one engine, kept as they come.
class EventLog {
 public:
  explicit EventLog(const Engine& engine) : receiver_(engine.subscribe()) {}
  const std::vector<VoiceEvent>& take() {
    while (auto next = receiver_.try_recv()) seen_.push_back(*next);
    return seen_;
  }
  // Waits for a "CONNECTED" event with these speakers after the last one found.
  bool wait_for_speakers(const std::vector<std::string>& speakers, std::chrono::milliseconds limit = 10s) {
    return wait_until(
        [&] {
          const auto& seen = take();
          for (; cursor_ < seen.size(); ++cursor_) {
            if (seen[cursor_].state == "CONNECTED" && seen[cursor_].speakers == speakers) {
              ++cursor_;
              return true;
            }
          }
          return false;
        },
        limit);
  }

  void clear() {
    take();
    seen_.clear();
    cursor_ = 0;
  }

 private:
  base::BroadcastReceiver<VoiceEvent> receiver_;
  std::vector<VoiceEvent> seen_;
  std::size_t cursor_ = 0;
};

class RoomFixture : public ::testing::Test {
 protected:
  RoomFixture() : runtime_(base::Runtime::Options{.threads = 2}) {}
  void SetUp() override {
    auto started = media_double::Server::start({.secret = kSecret});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  ~RoomFixture() override {
    for (auto& engine : engines_) run_on(runtime_, native::disconnect_all(engine));
    engines_.clear();
    if (server_) server_->stop();
  }

  std::shared_ptr<Engine> add_engine() {
    engines_.push_back(Engine::create(runtime_.executor()));
    return engines_.back();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_->port()); }
  static std::string token(const std::string& room, const std::string& identity, const std::string& name) {
    return media_double::make_token({.room = room, .identity = identity, .name = name}, kSecret);
  }
  std::expected<void, base::Error> connect(const std::shared_ptr<Engine>& engine, const base::Uuid& network,
                                           const std::string& room, const std::string& identity,
                                           const std::string& name, bool publish) {
    return run_on(runtime_, native::connect(engine, network, url(), token(room, identity, name), publish));
  }

  base::Runtime runtime_;
  std::unique_ptr<media_double::Server> server_;
  std::vector<std::shared_ptr<Engine>> engines_;
};

// 10 ms of a sine at `hz`, 48 kHz mono, starting at sample `n`.
inline std::vector<std::int16_t> tone_frame(double hz, double amplitude, std::uint64_t n) {
  std::vector<std::int16_t> frame(480);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<std::int16_t>(amplitude * std::sin(2.0 * M_PI * hz * double(n + i) / 48'000.0));
  }
  return frame;
}

// A microphone without a device: a tone (or silence) pushed at real time into
// the capture queue of an engine whose capture task runs as in the program,
// so frames reach a room only while it is the transmit target.
class Microphone {
 public:
  Microphone(base::Runtime& runtime, std::shared_ptr<Engine> engine)
      : queue_(std::make_shared<CaptureQueue>()),
        task_(base::spawn_task(runtime.executor(),
                               run_capture(engine, queue_, native::room_sources(engine), make_noise_suppressor()),
                               "capture")) {
    engine->status().input_ready = true;
    thread_ = std::thread([this] {
      std::uint64_t n = 0;
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        if (!running_) {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [this] { return running_ || stop_; });
          next = std::chrono::steady_clock::now();
          continue;
        }
        auto frame = tone_frame(440, loud_ ? 8000 : 0, n);
        n += frame.size();
        queue_->try_push(std::span<const std::int16_t, kFrameSamples>(frame.data(), kFrameSamples));
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Microphone() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    queue_->close();
    task_.abort();
  }
  void set_loud(bool loud) { loud_ = loud; }
  // A device that stops delivering: the capture task goes idle.
  void set_running(bool running) {
    {
      std::lock_guard lock(mutex_);
      running_ = running;
    }
    changed_.notify_all();
  }

 private:
  std::shared_ptr<CaptureQueue> queue_;
  base::Task task_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> loud_{true};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Peak of `seconds` rendered out of the engine's mixer, as a device would.
inline float rendered_peak(Engine& engine, std::chrono::milliseconds duration) {
  std::vector<float> out(960);
  float peak = 0;
  const auto end = std::chrono::steady_clock::now() + duration;
  auto next = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    engine.render(out);
    for (float v : out) peak = std::max(peak, std::abs(v));
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
  return peak;
}

}  // namespace zorvel::audio_engine::testing
