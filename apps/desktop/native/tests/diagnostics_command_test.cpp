#include "commands/diagnostics.h"

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop {
namespace {

namespace json = base::json;

class FakeSession final : public audio_engine::Session {
 public:
  bool has_audio_source() const override { return false; }
  std::shared_ptr<audio_engine::TransmitTrack> track() const override { return nullptr; }
  audio_engine::RoomState room_state() const override { return audio_engine::RoomState::reconnecting; }
};

class DiagnosticsCommandTest : public ::testing::Test {
 protected:
  DiagnosticsCommandTest() : runtime_(base::Runtime::start()) {
    native_ = std::make_shared<Native>(Native::Parts{.engine = audio_engine::Engine::create(runtime_.executor()),
                                                     .overlay_backend = "X11"});
  }
  json::Value report(bool detailed) {
    auto text = boost::asio::co_spawn(runtime_.executor(), diagnostics::diagnostics(native_, detailed),
                                      boost::asio::use_future)
                    .get();
    EXPECT_TRUE(text);
    auto parsed = json::parse(*text);
    EXPECT_TRUE(parsed);
    text_ = *text;
    return *parsed;
  }
  base::Runtime& runtime_;
  std::shared_ptr<Native> native_;
  std::string text_;
};

TEST_F(DiagnosticsCommandTest, NoRoomReportsEveryKeySortedWithQualityOne) {
  const auto value = report(false);
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "audio", "capture_dropped_frames", "dsp", "input_device", "level", "microphone", "network",
      "network_stats_limited", "network_stats_timed_out", "output", "output_device", "overlay_backend",
      "overlay_wayland_limited", "platform", "ptt", "quality", "rooms", "version"};
  EXPECT_EQ(keys, expected);
  // Written in that order too.
  std::size_t at = 0;
  for (const auto& key : expected) {
    const auto found = text_.find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_EQ(value["rooms"], 0);
  EXPECT_EQ(value["quality"], 1);
  EXPECT_EQ(value["network_stats_limited"], true);
  EXPECT_EQ(value["network_stats_timed_out"], false);
  EXPECT_EQ(value["input_device"], nullptr);
  EXPECT_EQ(value["platform"], "linux");
  EXPECT_EQ(value["version"], "0.7.1");
  EXPECT_EQ(value["overlay_backend"], "X11");
  EXPECT_EQ(value["ptt"], false);
  EXPECT_EQ(diagnostics::connection_quality(*native_), "1");
}

TEST_F(DiagnosticsCommandTest, RoomsAndThePreviewedDspAreReported) {
  native_->engine->insert_session(*base::Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                  std::make_shared<FakeSession>());
  audio_engine::Dsp dsp{.gain = 2.0f};
  native_->engine->set_dsp(dsp);
  // A saved choice that was never opened is not what the engine uses.
  native_->preferences.with([](Preferences& p) { p.input = "pulse:ci_mic"; });
  const auto value = report(true);
  EXPECT_EQ(value["rooms"], 1);
  EXPECT_EQ(value["network"][0]["state"], "RECONNECTING");
  EXPECT_EQ(value["network"][0]["quality"], 2);
  EXPECT_EQ(value["quality"], 2);
  EXPECT_EQ(value["network_stats_limited"], false);
  EXPECT_EQ(value["dsp"]["gain"], 2.0);
  EXPECT_EQ(value["input_device"], nullptr);
  EXPECT_EQ(diagnostics::connection_quality(*native_), "2");
}

}  // namespace
}  // namespace zorvel::desktop
