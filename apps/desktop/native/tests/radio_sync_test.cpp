// The station synchronisation and the broadcast transport against the
// backend double, with real ffmpeg and real files, and a stand-in room.
#include "radio_fixture.h"
#include "zorvel/radio/station.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace json = base::json;
namespace library = ::zorvel::radio;
using RadioSyncTest = testing::RadioFixture;

// The transport task's handle, copied under its lock.
boost::asio::awaitable<std::optional<base::Task>> task_of(RadioRuntime& radio) {
  auto held = co_await radio.task_lock.lock();
  co_return radio.task;
}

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

// A backend that sends megabytes of station: the page gets its keys with
// texts of a sane length, and nothing it does not show.
TEST_F(RadioSyncTest, AnOversizedStationReachesThePageBounded) {
  json::Value world = *json::parse(double_->world());
  json::Value& station = world["organizations"][0]["station"];
  station["name"] = std::string(3 << 20, 'n');
  station["current_title"] = "\u00e9" + std::string(2 << 20, 't');
  station["padding"] = json::Value::array();
  for (int i = 0; i < 10'000; ++i) station["padding"].push_back(std::string(100, 'p'));
  ASSERT_TRUE(double_->set_world(json::to_compact(world)));
  synchronize();
  const auto states = named("radio-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_LT(states[0].size(), 16u * 1024);
  const auto state = *json::parse(states[0]);
  EXPECT_EQ(state["name"], std::string(library::kStationTextLimit, 'n'));
  EXPECT_EQ(state["current_title"], "\u00e9" + std::string(library::kStationTextLimit - 1, 't'));
  EXPECT_FALSE(state.contains("padding"));
  EXPECT_EQ(state["playback_state"], "STOPPED");
  EXPECT_EQ(state["id"], station["id"]);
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
      [] { return zorvel::testing::children_named(::getpid(), "ffmpeg").empty(); }, 10s))
      << "ffmpeg outlived its transport";
}

// A new revision of the broadcast (a seek, a resume, a PLAY elsewhere)
// keeps the room joined when the new credential seats this client in the
// same room again, and only the decoder is replaced; another room is
// joined only once the old one is left. A halt returns with the decoder
// ended.
TEST_F(RadioSyncTest, ANewRevisionKeepsTheRoomWhenTheCredentialSeatsUsAgain) {
  const auto media = import_tone(20);
  room_->paced = true;
  const std::string url = "ws://127.0.0.1:7880";
  const struct {
    const char* name;
    std::optional<std::string> other_url;  // the new credential's, scripted
    std::vector<std::string> history;
  } cases[] = {
      {"the same seat", std::nullopt, {"join " + url}},
      {"another server", "ws://127.0.0.1:7881/", {"join " + url, "close", "join ws://127.0.0.1:7881/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(room_->mutex);
      room_->history.clear();
    }
    play(media);
    synchronize();
    ASSERT_TRUE(wait_for("radio-tx-level"));
    const auto first = zorvel::testing::children_named(::getpid(), "ffmpeg");
    ASSERT_EQ(first.size(), 1u);
    if (c.other_url) {
      double_->script("POST", "/api/v1/radio/session-credential",
                      backend::Reply::json(200, R"({"url":")" + *c.other_url + R"(","token":"t"})"));
    }
    const std::int64_t revision = play(media);
    clear_events();
    synchronize();
    ASSERT_TRUE(wait_for("radio-tx-level"));
    EXPECT_EQ(native_->radio->revision(), revision);
    {
      std::lock_guard lock(room_->mutex);
      EXPECT_EQ(room_->history, c.history);
    }
    const auto now = zorvel::testing::children_named(::getpid(), "ffmpeg");
    ASSERT_EQ(now.size(), 1u) << "one decoder at a time";
    EXPECT_NE(now, first) << "the decoder was not replaced";

    run(native_->radio->stop_local());
    EXPECT_TRUE(zorvel::testing::children_named(::getpid(), "ffmpeg").empty()) << "ffmpeg outlived the halt";
    std::lock_guard lock(room_->mutex);
    EXPECT_EQ(room_->history.back(), "close");
  }
  EXPECT_TRUE(named("radio-error").empty());
}

// Halting aborts the transport inside the room's wait: it still ends its
// decoder and closes its room, and nothing calls that a failure.
TEST_F(RadioSyncTest, AnAbortedTransportEndsThroughItsCleanUpQuietly) {
  const auto media = import_tone(20);
  room_->paced = true;
  play(media);
  synchronize();
  ASSERT_TRUE(wait_for("radio-tx-level"));
  const auto task = run(task_of(*native_->radio));
  ASSERT_TRUE(task);
  ::testing::internal::CaptureStderr();
  run(native_->radio->stop_local());
  run(task->join());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("radio-transport failed"), std::string::npos) << err;
  EXPECT_TRUE(room_->closed);
  EXPECT_TRUE(zorvel::testing::children_named(::getpid(), "ffmpeg").empty()) << "ffmpeg outlived its transport";
  EXPECT_TRUE(named("radio-error").empty());
  EXPECT_TRUE(named("radio-media-ended").empty());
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

// The watchdog's period is far beyond the test: only the failed
// transport's end can start its look.
TEST_F(RadioSyncTest, AFailedRoomWakesTheWatchdogAtOnce) {
  const auto media = import_tone(20);
  {
    std::lock_guard lock(room_->mutex);
    room_->fail_after = 25;
  }
  const base::Task watchdog =
      base::spawn_task(runtime().executor(), radio::radio_watchdog(native_, std::chrono::hours(1)), "watchdog");
  play(media);
  synchronize();
  ASSERT_TRUE(wait_for("radio-error"));
  const bool rejoined = zorvel::testing::eventually(
      [&] {
        std::lock_guard lock(room_->mutex);
        return room_->urls.size() >= 2;
      },
      30s);
  watchdog.abort();
  ASSERT_TRUE(zorvel::testing::eventually([&] { return watchdog.is_finished(); }, 10s));
  EXPECT_TRUE(rejoined) << "the watchdog waited for its tick";
  EXPECT_EQ(named("radio-error").size(), 1u);
}

// A credential the backend keeps refusing, or a room address the rules
// refuse: each pass tries again, the page hears of it once.
TEST_F(RadioSyncTest, ARefusedBroadcastIsToldOnceARun) {
  const auto media = import_tone(5);
  const backend::Reply refusals[] = {
      backend::Reply::json(403, R"({"code":"radio_forbidden"})"),
      backend::Reply::json(200, R"({"url":"ws://media.test","token":"t"})"),
  };
  for (const backend::Reply& refusal : refusals) {
    run(native_->radio->stop_local());
    // Stopped: the run of failures before is over.
    EXPECT_FALSE(native_->radio->recovery.should_restart(false, false, std::chrono::steady_clock::now()));
    clear_events();
    double_->script("POST", "/api/v1/radio/session-credential", refusal, 3);
    play(media);
    double_->clear_requests();
    for (int pass = 0; pass < 3; ++pass) synchronize();
    EXPECT_EQ(double_->requests("POST", "/api/v1/radio/session-credential").size(), 3u);
    const auto errors = named("radio-error");
    ASSERT_EQ(errors.size(), 1u) << refusal.status;
    EXPECT_TRUE(native_->radio->active.load());
    EXPECT_TRUE(run(native_->radio->needs_recovery()));
    double_->clear_scripts();
  }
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
