// The station's remote control against the backend double: what each command
// sends, what it refuses before sending, and what it does locally.
#include "commands/radio_station_commands.h"

#include "radio_fixture.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace json = base::json;
namespace library = ::zorvel::radio;
namespace commands = radio_station_commands;
namespace backend = zorvel::backend_double;

class RadioStationCommandsTest : public testing::RadioFixture {
 protected:
  void SetUp() override {
    RadioFixture::SetUp();
    // The general pass that follows play and stop joins no voice room here.
    json::Value world = *json::parse(double_->world());
    for (auto& network : world["organizations"][0]["networks"]) network["joined"] = false;
    ASSERT_TRUE(double_->set_world(json::to_compact(world)));
  }
  static std::string code(const CommandResult& result) { return result ? std::string("ok") : result.error().code; }
  json::Value station() { return *call("GET", std::string("/api/v1/me/radio?organization_id=") + std::string(backend::kDefaultOrganization)); }
  // The "command" of every control request sent, in order.
  std::vector<json::Value> commands_sent() {
    std::vector<json::Value> sent;
    for (const auto& request : double_->requests("POST", "/api/v1/commands")) {
      sent.push_back((*json::parse(request.body))["command"]);
    }
    return sent;
  }
  void put_station(const std::function<void(json::Value&)>& change) {
    json::Value world = *json::parse(double_->world());
    change(world["organizations"][0]["station"]);
    ASSERT_TRUE(double_->set_world(json::to_compact(world)));
  }
};

TEST_F(RadioStationCommandsTest, PlayChecksFfmpegAndTheMediaBeforeTellingTheBackend) {
  const auto media = import_tone(20);
  double_->clear_requests();
  EXPECT_EQ(code(run(commands::radio_play(native_, *base::Uuid::parse("11111111-1111-4111-8111-111111111111")))),
            "radio_media_not_found");
  fake_ffmpeg("exit 1");
  EXPECT_EQ(code(run(commands::radio_play(native_, media.id))), "ffmpeg_unavailable");
  EXPECT_TRUE(commands_sent().empty());
  remove_fake_ffmpeg();

  EXPECT_EQ(code(run(commands::radio_play(native_, media.id))), "ok");
  const auto sent = commands_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["action"], "PLAY");
  EXPECT_EQ(sent[0]["media_hash"], media.sha256);
  EXPECT_EQ(sent[0]["position_ms"], 0);
  EXPECT_TRUE(sent[0]["revision"].is_null());
  EXPECT_EQ(sent[0]["duration_ms"], media.duration_ms.value());
  EXPECT_TRUE(run(native_->radio->is_running()));
  EXPECT_EQ(native_->radio->media_id(), media.id);
}

TEST_F(RadioStationCommandsTest, PauseResumeAndSeek) {
  const auto media = import_tone(30);
  ASSERT_EQ(code(run(commands::radio_play(native_, media.id))), "ok");
  EXPECT_EQ(code(run(commands::radio_resume(native_))), "radio_not_paused");

  ASSERT_EQ(code(run(commands::radio_pause(native_))), "ok");
  EXPECT_FALSE(run(native_->radio->is_running()));
  EXPECT_EQ(native_->radio->media_id(), std::nullopt);
  EXPECT_EQ(station()["playback_state"], "PAUSED");
  auto pause = commands_sent().back();
  EXPECT_EQ(pause.size(), 4u);  // only action, position, revision and type
  EXPECT_EQ(code(run(commands::radio_pause(native_))), "radio_not_playing");

  // A negative position is refused once the record is read, and nothing is sent.
  const std::size_t before = commands_sent().size();
  EXPECT_EQ(code(run(commands::radio_seek(native_, -1))), "invalid_radio_state");
  EXPECT_EQ(commands_sent().size(), before);

  // Paused, by an operator: the target is remembered with the new revision,
  // nothing plays.
  put_station([](json::Value& s) { s["source_kind"] = "REGISSEUR"; });
  ASSERT_EQ(code(run(commands::radio_seek(native_, 5'000))), "ok");
  EXPECT_FALSE(run(native_->radio->is_running()));
  EXPECT_EQ(native_->radio->media_id(), media.id);
  EXPECT_EQ(native_->radio->local.position_ms, 5'000u);
  EXPECT_EQ(native_->radio->revision(), station()["revision"].get<std::int64_t>());

  ASSERT_EQ(code(run(commands::radio_resume(native_))), "ok");
  EXPECT_TRUE(run(native_->radio->is_running()));
  EXPECT_EQ(commands_sent().back()["action"], "RESUME");
  EXPECT_EQ(commands_sent().back()["position_ms"], 5'000);

  // Beyond the duration the target is the duration.
  put_station([](json::Value& s) { s["current_duration_ms"] = 60'000; });
  ASSERT_EQ(code(run(commands::radio_seek(native_, 90'000))), "ok");
  EXPECT_EQ(commands_sent().back()["position_ms"], 60'000);
}

TEST_F(RadioStationCommandsTest, SeekOnAnAutomatedStationChangesNothingLocally) {
  put_station([](json::Value& s) {
    s["playback_state"] = "PLAYING";
    s["source_kind"] = "AUTOMATION";
    s["current_media_hash"] = std::string(64, 'd');
  });
  ASSERT_EQ(code(run(commands::radio_seek(native_, 1'000))), "ok");
  EXPECT_EQ(commands_sent().back()["action"], "SEEK");
  EXPECT_FALSE(native_->radio->active.load());
  EXPECT_EQ(native_->radio->media_id(), std::nullopt);
}

TEST_F(RadioStationCommandsTest, TakeoverAndReturnSendOnlyNulls) {
  for (auto [body, action] : {std::pair{&commands::radio_takeover, "TAKEOVER"},
                              std::pair{&commands::radio_return_auto, "RETURN_AUTO"},
                              std::pair{&commands::radio_stop, "STOP"}}) {
    ASSERT_EQ(code(run(body(native_))), "ok") << action;
    const auto sent = commands_sent().back();
    EXPECT_EQ(sent["action"], action);
    for (const char* key : {"media_hash", "title", "duration_ms", "position_ms", "revision"}) {
      EXPECT_TRUE(sent[key].is_null()) << action << " " << key;
    }
    EXPECT_EQ(sent["type"], "radio_control");
  }
  native_->preferences.with([](Preferences& p) { p.organization.reset(); });
  EXPECT_EQ(code(run(commands::radio_takeover(native_))), "organization_required");
  EXPECT_EQ(code(run(commands::radio_regisseurs(native_))), "organization_required");
}

TEST_F(RadioStationCommandsTest, Regisseurs) {
  auto listed = run(commands::radio_regisseurs(native_));
  ASSERT_TRUE(listed) << listed.error().code;
  EXPECT_EQ(*listed, std::string(R"([{"id":")") + std::string(backend::kDefaultUser) +
                         R"(","name":"Operator One","avatar":null,"is_me":true},)"
                         R"({"id":"8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d","name":"Operator Two","avatar":null,"is_me":false}])");
}

}  // namespace
}  // namespace zorvel::desktop
