// The station synchronisation and the broadcast transport against the
// backend double, with real ffmpeg and real files, and a stand-in room that
// takes the frames as fast as they come.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "backend_fixture.h"
#include "tasks/radio_synchronize.h"
#include "zorvel/radio/import.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
namespace library = ::zorvel::radio;
namespace backend = zorvel::backend_double;
using namespace std::chrono_literals;

struct RoomLog {
  std::mutex mutex;
  std::size_t frames = 0;        // guarded by mutex
  std::size_t fail_after = 0;    // guarded by mutex; 0: never
  std::vector<std::string> urls;  // guarded by mutex
  std::atomic<bool> closed{false};
};

class FakeRoom final : public BroadcastRoom {
 public:
  explicit FakeRoom(std::shared_ptr<RoomLog> log) : log_(std::move(log)) {}
  boost::asio::awaitable<std::expected<void, base::Error>> capture_frame(std::span<const std::int16_t, 480>) override {
    std::lock_guard lock(log_->mutex);
    ++log_->frames;
    if (log_->fail_after != 0 && log_->frames >= log_->fail_after) {
      co_return std::unexpected(base::Error("radio_livekit_failed", "broadcast disconnected"));
    }
    co_return std::expected<void, base::Error>{};
  }
  boost::asio::awaitable<void> close() override {
    log_->closed = true;
    co_return;
  }

 private:
  std::shared_ptr<RoomLog> log_;
};

class RadioSyncTest : public testing::BackendFixture {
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
      }
      co_return std::make_unique<FakeRoom>(log);
    };
    event_sink_ = [this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(event, payload);
    };
    BackendFixture::SetUp();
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

TEST_F(RadioSyncTest, WithoutAnOrganisationNothingIsAskedOrSent) {
  native_->preferences.with([](Preferences& p) { p.organization.reset(); });
  double_->clear_requests();
  synchronize();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(double_->requests("GET", "/api/v1/me/radio").empty());
}

TEST_F(RadioSyncTest, AStoppedStationIsAnnouncedAndNothingPlays) {
  synchronize();
  const auto states = named("radio-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(json::parse(states[0])->value("playback_state", ""), "STOPPED");
  EXPECT_FALSE(run(native_->radio->is_running()));
  EXPECT_EQ(room_->urls.size(), 0u);
}

// A file of 2.35 s: 23 chunks of 100 ms go out, progress at 1 s and 2 s, and
// at its end the page hears of it and the backend gets a STOP.
TEST_F(RadioSyncTest, TheSourceBroadcastsItsMediaToTheEndAndStopsTheStation) {
  const auto media = import_tone(2.35);
  const std::int64_t revision = play(media);
  synchronize();
  EXPECT_EQ(named("radio-state").size(), 1u);
  ASSERT_TRUE(wait_for("radio-media-ended")) << "no end of media";
  ASSERT_TRUE(transport_ended());
  EXPECT_EQ(room_->frames, 230u);
  EXPECT_TRUE(room_->closed);
  EXPECT_EQ(named("radio-tx-level").size(), 23u);
  const auto progress = named("radio-progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0], R"({"media_id":")" + media.id.to_string() + R"(","position_ms":1000,"revision":)" +
                             std::to_string(revision) + "}");
  EXPECT_EQ(named("radio-media-ended")[0], R"({"media_id":")" + media.id.to_string() + R"(","revision":)" +
                                               std::to_string(revision) + R"(,"sha256":")" + media.sha256 + R"("})");
  EXPECT_TRUE(named("radio-error").empty());
  ASSERT_TRUE(zorvel::testing::eventually(
      [&] { return !double_->requests("POST", "/api/v1/commands").empty() &&
                   double_->requests("POST", "/api/v1/commands").back().body.find("\"STOP\"") != std::string::npos; },
      10s))
      << "no STOP was sent";
  EXPECT_NE(double_->requests("POST", "/api/v1/commands").back().body.find("\"revision\":" + std::to_string(revision)),
            std::string::npos);
  EXPECT_FALSE(native_->radio->active.load());
  // The level of a tone, not silence.
  const auto level = json::parse(named("radio-tx-level")[10]);
  EXPECT_GT((*level)["rms_dbfs"].get<double>(), -40.0);
}

TEST_F(RadioSyncTest, ASecondPassLeavesTheRunningBroadcastAlone) {
  const auto media = import_tone(20);
  play(media);
  synchronize();
  ASSERT_TRUE(wait_for("radio-tx-level"));
  synchronize();
  EXPECT_EQ(room_->urls.size(), 1u);
  EXPECT_TRUE(run(native_->radio->is_running()));

  // A stop on the page's side: no error, no end of media, and no decoder left.
  run(native_->radio->stop_local());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(named("radio-error").empty());
  EXPECT_TRUE(named("radio-media-ended").empty());
  EXPECT_TRUE(zorvel::testing::eventually(
      [] { return zorvel::testing::run_capture({"pgrep", "-f", "loudnorm=I=-16"}).value_or("").empty(); }, 10s))
      << "ffmpeg outlived its transport";
}

TEST_F(RadioSyncTest, AMediaMissingFromTheLibraryIsAnErrorBeforeTheState) {
  library::RadioMedia stranger;
  stranger.sha256 = std::string(64, 'c');
  stranger.title = "Elsewhere";
  play(stranger);
  synchronize();
  const auto all = events();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], (std::pair<std::string, std::string>{"radio-error", R"("radio_media_not_found")"}));
  EXPECT_EQ(all[1].first, "radio-state");
  EXPECT_FALSE(native_->radio->active.load());
}

TEST_F(RadioSyncTest, AFailedRoomLeavesTheBroadcastToTheWatchdog) {
  const auto media = import_tone(20);
  {
    std::lock_guard lock(room_->mutex);
    room_->fail_after = 25;
  }
  play(media);
  synchronize();
  ASSERT_TRUE(wait_for("radio-error"));
  EXPECT_EQ(named("radio-error")[0], R"("radio_livekit_failed")");
  ASSERT_TRUE(transport_ended());
  EXPECT_TRUE(native_->radio->active.load());
  EXPECT_TRUE(run(native_->radio->needs_recovery()));

  // The next pass starts it again with a new room.
  {
    std::lock_guard lock(room_->mutex);
    room_->fail_after = 0;
  }
  synchronize();
  EXPECT_EQ(room_->urls.size(), 2u);
  EXPECT_TRUE(run(native_->radio->is_running()));
}

TEST_F(RadioSyncTest, AnotherSourceStopsTheLocalBroadcast) {
  const auto media = import_tone(20);
  play(media);
  synchronize();
  ASSERT_TRUE(wait_for("radio-tx-level"));
  // The second operator takes the station.
  auto second = double_->issue_session(std::string("8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d"), 3600s);
  sign_in_as(to_session(second));
  synchronize();
  EXPECT_FALSE(run(native_->radio->is_running()));
  EXPECT_EQ(native_->radio->media_id(), std::nullopt);
  EXPECT_TRUE(named("radio-error").empty());
  EXPECT_TRUE(named("radio-media-ended").empty());
}

}  // namespace
}  // namespace zorvel::desktop
