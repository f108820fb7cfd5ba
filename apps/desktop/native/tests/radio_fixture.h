#pragma once
// The radio against the backend double, with real ffmpeg and real files, and
// a stand-in room that takes the frames as fast as they come.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend_fixture.h"
#include "tasks/radio_synchronize.h"
#include "zorvel/radio/import.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop::testing {

namespace fs = std::filesystem;
namespace json = base::json;
namespace library = ::zorvel::radio;
namespace backend = zorvel::backend_double;
using namespace std::chrono_literals;

struct RoomLog {
  std::mutex mutex;
  std::size_t frames = 0;        // guarded by mutex
  std::size_t fail_after = 0;    // guarded by mutex; 0: never
  std::vector<std::string> urls;  // guarded by mutex: one per join
  std::vector<std::string> history;  // guarded by mutex: "join <url>" and "close", in order
  std::atomic<bool> closed{false};
  // The queue is full before each frame, as the real one is once the
  // broadcast runs: each wait for room takes 10 ms per frame.
  std::atomic<bool> paced{false};
};

class FakeRoom final : public BroadcastRoom {
 public:
  explicit FakeRoom(std::shared_ptr<RoomLog> log) : log_(std::move(log)) {}
  std::expected<bool, base::Error> offer_frame(std::span<const std::int16_t, 480>) override {
    if (log_->paced) {
      if (room_ == 0) return false;
      --room_;
    }
    std::lock_guard lock(log_->mutex);
    ++log_->frames;
    if (log_->fail_after != 0 && log_->frames >= log_->fail_after) {
      failed_ = true;
      return std::unexpected(base::Error("radio_livekit_failed", "broadcast disconnected"));
    }
    return true;
  }
  boost::asio::awaitable<std::expected<void, base::Error>> wait_for_room(std::size_t frames) override {
    boost::asio::steady_timer room(co_await boost::asio::this_coro::executor, 10ms * frames);
    co_await room.async_wait(boost::asio::use_awaitable);
    room_ = frames;
    co_return std::expected<void, base::Error>{};
  }
  bool healthy() const override { return !failed_; }
  boost::asio::awaitable<void> close() override {
    {
      std::lock_guard lock(log_->mutex);
      log_->history.push_back("close");
    }
    log_->closed = true;
    co_return;
  }

 private:
  std::shared_ptr<RoomLog> log_;
  std::size_t room_ = 0;
  bool failed_ = false;
};

class RadioFixture : public BackendFixture {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zorvel-radio-sync-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    radio_dirs_.data = root_ / "data";
    radio_ = RadioRuntime::create(1.0f);
    radio_->connect_room = [log = room_](std::string url, std::string)
        -> boost::asio::awaitable<std::expected<std::unique_ptr<BroadcastRoom>, base::Error>> {
      {
        std::lock_guard lock(log->mutex);
        log->urls.push_back(url);
        log->history.push_back("join " + url);
      }
      co_return std::make_unique<FakeRoom>(log);
    };
    event_sink_ = [this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(event, payload);
    };
    // Credentials carry room tokens, whose room and identity say whether a
    // joined room can carry the next broadcast.
    options_.media_secret = "radio-fixture-secret";
    BackendFixture::SetUp();
    // Positions are the ones set, not moved on by the time a test takes.
    ASSERT_TRUE(double_->set_station_clock(backend::kDefaultOrganization, false));
    native_->preferences.with([](Preferences& p) {
      p.organization = base::Uuid::parse(backend::kDefaultOrganization);
    });
  }
  void TearDown() override {
    if (native_ && native_->radio) run(native_->radio->stop_local());
    // An aborted transport ends on the runtime a moment later: it must be
    // gone before the double, and before the process's own end.
    std::weak_ptr<Native> last = native_;
    native_.reset();
    EXPECT_TRUE(zorvel::testing::eventually([&] { return last.expired(); }, 10s)) << "a transport task outlived its test";
    BackendFixture::TearDown();
    fs::remove_all(root_);
  }

  // A tone of `seconds` in the library; its record.
  library::RadioMedia import_tone(double seconds, const std::string& name = "tone.mp3") {
    const fs::path file = root_ / name;
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=" +
                                std::to_string(seconds) + " -c:a libmp3lame '" + file.string() + "' </dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "ffmpeg is needed";
    auto media = library::import_file_with_metadata(radio_dirs_, file, "LOCAL_FILE", {});
    EXPECT_TRUE(media) << media.error().text();
    return *media;
  }
  // Makes the default user the station's source of `media`, as an operator's
  // PLAY would; the station's new revision.
  std::int64_t play(const library::RadioMedia& media) {
    json::Value command = json::Value::object();
    command["type"] = "radio_control";
    command["action"] = "PLAY";
    command["media_hash"] = media.sha256;
    command["title"] = media.title;
    command["duration_ms"] = nullptr;
    command["position_ms"] = 0;
    command["revision"] = nullptr;
    json::Value body = json::Value::object();
    body["organization_id"] = std::string(backend::kDefaultOrganization);
    body["command"] = std::move(command);
    auto reply = call("POST", "/api/v1/commands", std::move(body));
    EXPECT_TRUE(reply) << reply.error().code;
    return reply ? (*reply)["revision"].template get<std::int64_t>() : 0;
  }
  void synchronize() { run(radio::synchronize(native_)); }
  // A stand-in ffmpeg in the private tools folder, preferred to the system's.
  void fake_ffmpeg(const std::string& script) {
    const fs::path tools = *radio_dirs_.data / "tools";
    fs::create_directories(tools);
    fs::permissions(tools, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(tools / "ffmpeg") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(tools / "ffmpeg", fs::perms::owner_all, fs::perm_options::replace);
  }
  void remove_fake_ffmpeg() { fs::remove(*radio_dirs_.data / "tools" / "ffmpeg"); }

  void clear_events() {
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  std::vector<std::string> named(std::string_view event) {
    std::vector<std::string> payloads;
    for (const auto& [name, payload] : events()) {
      if (name == event) payloads.push_back(payload);
    }
    return payloads;
  }
  bool wait_for(std::string_view event, std::chrono::milliseconds timeout = 30s) {
    return zorvel::testing::eventually([&] { return !named(event).empty(); }, timeout);
  }
  bool transport_ended() {
    return zorvel::testing::eventually([&] { return !run(native_->radio->is_running()); }, 30s);
  }

  fs::path root_;
  std::shared_ptr<RoomLog> room_ = std::make_shared<RoomLog>();
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, std::string>> events_;  // guarded by events_mutex_
};

}  // namespace zorvel::desktop::testing
