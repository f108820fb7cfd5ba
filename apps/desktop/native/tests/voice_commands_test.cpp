#include "commands/voice_commands.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "call_host.h"
#include "state/native.h"
#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/pulse.h"
#include "zorvel/base/runtime.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using voice_commands::voice_activation_target;

constexpr char kParticipant[] = "2b8f1c1e-6a4e-4f0e-9a55-0c1d2e3f4a5b";

class VoiceCommandsTest : public ::testing::Test {
 protected:
  VoiceCommandsTest() : runtime_(base::Runtime::start()) {
    root_ = fs::temp_directory_path() / ("zorvel-voice-commands-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    native_ = std::make_shared<Native>(Native::Parts{.engine = audio_engine::Engine::create(runtime_.executor())});
  }
  ~VoiceCommandsTest() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  CommandResult run(boost::asio::awaitable<CommandResult> body) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(body), boost::asio::use_future).get();
  }
  audio_engine::Engine& engine() { return *native_->engine; }
  // The command's answer: at once, or once the rest of its work has run.
  CommandResult volume(const std::string& participant, float gain) {
    InlineReply reply = voice_commands::set_participant_volume(native_, participant, gain);
    if (auto* rest = std::get_if<boost::asio::awaitable<CommandResult>>(&reply)) return run(std::move(*rest));
    return std::get<CommandResult>(std::move(reply));
  }

  base::Runtime& runtime_;
  fs::path root_;
  std::shared_ptr<Native> native_;
};

TEST_F(VoiceCommandsTest, ParticipantVolumeOneRemovesTheEntryOthersAreStoredAndSaved) {
  struct Case {
    float gain;
    bool stored;
  };
  const Case cases[] = {{1.0f, false},
                        {std::nextafter(1.0f, 0.0f), false},  // 1 - 2^-24
                        {std::nextafter(1.0f, 2.0f), true},   // 1 + 2^-23
                        {0.5f, true},
                        {2.0f, true},
                        {0.0f, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(volume(kParticipant, c.gain), "null") << c.gain;
    const auto volumes = native_->preferences.get().participant_volumes;
    EXPECT_EQ(volumes.contains(kParticipant), c.stored) << c.gain;
    if (c.stored) {
      EXPECT_EQ(volumes.at(kParticipant), c.gain);
    }
  }
}

TEST_F(VoiceCommandsTest, AFailedSaveAnswersItsCodeAndKeepsTheChange) {
  // A config directory below a plain file cannot be created, not even by root.
  const auto blocker = root_ / "file";
  { std::ofstream(blocker) << "x"; }
  ::setenv("XDG_CONFIG_HOME", (blocker / "config").c_str(), 1);
  EXPECT_EQ(volume(kParticipant, 0.25f),
            std::unexpected(std::string("config_unavailable")));
  EXPECT_EQ(native_->preferences.get().participant_volumes.at(kParticipant), 0.25f);
  EXPECT_EQ(engine().with_mixer([](audio_engine::Mixer& m) { return m.participant_gain(kParticipant); }), 0.25f);
}

// The command runs on the GTK thread, where a synced write would stall the
// window: the change is applied before the call returns, the file is written
// and the call answered only on the runtime.
TEST_F(VoiceCommandsTest, AParticipantVolumeIsAppliedAtOnceAndWrittenOffTheCallingThread) {
  boost::asio::io_context io;
  std::vector<std::string> answers;
  CommandCall call{.command = "set_participant_volume",
                   .payload_json = std::string(R"({"participantId":")") + kParticipant + R"(","gain":0.5})",
                   .resolve = [&](std::string json) { answers.push_back(json); },
                   .reject = [&](std::string json) { answers.push_back("!" + json); }};
  ASSERT_TRUE(invoke_handler(std::make_shared<CallHost>(io, native_), std::move(call)));

  const fs::path file = root_ / "com.zorvel.app" / "preferences.json";
  EXPECT_EQ(native_->preferences.get().participant_volumes.at(kParticipant), 0.5f);
  EXPECT_EQ(engine().with_mixer([](audio_engine::Mixer& m) { return m.participant_gain(kParticipant); }), 0.5f);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(answers.empty());

  io.run();
  EXPECT_EQ(answers, std::vector<std::string>{"null"});
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(std::string("\"") + kParticipant + "\": 0.5"), std::string::npos) << text;
}

TEST_F(VoiceCommandsTest, OutOfRangeValuesAreRefusedAndChangeNothing) {
  for (float gain : {2.01f, -0.1f, NAN, INFINITY}) {
    EXPECT_EQ(volume(kParticipant, gain),
              std::unexpected(std::string("invalid_preferences")));
  }
  EXPECT_EQ(volume("not-a-uuid", 0.5f),
            std::unexpected(std::string("invalid_preferences")));
  EXPECT_TRUE(native_->preferences.get().participant_volumes.empty());

  const auto before = engine().dsp();
  for (auto change : {+[](audio_engine::Dsp& d) { d.tx_attenuation_db = -61; },
                      +[](audio_engine::Dsp& d) { d.gain = 3.5f; },
                      +[](audio_engine::Dsp& d) { d.voice_activation_threshold_db = NAN; },
                      +[](audio_engine::Dsp& d) { d.voice_activation_threshold_db = 0.5f; }}) {
    audio_engine::Dsp dsp;
    change(dsp);
    EXPECT_EQ(voice_commands::preview_dsp(*native_, dsp), std::unexpected(std::string("invalid_preferences")));
  }
  EXPECT_EQ(engine().dsp(), before);
}

TEST_F(VoiceCommandsTest, PreviewDspChangesOnlyTheEngine) {
  audio_engine::Dsp dsp{.gain = 3.0f, .voice_activation_threshold_db = -100, .tx_attenuation = true,
                        .tx_attenuation_db = -60};
  EXPECT_EQ(voice_commands::preview_dsp(*native_, dsp), "null");
  EXPECT_EQ(engine().dsp(), dsp);
  EXPECT_EQ(engine().with_mixer([](audio_engine::Mixer& m) { return m.tx_attenuation(); }), -60.0f);
  EXPECT_EQ(native_->preferences.get().dsp, audio_engine::Dsp{});
}

TEST_F(VoiceCommandsTest, MuteDeafensAndAlwaysStopsPushToTalk) {
  native_->ptt.with([](domain::Ptt& p) { p.owner = "screen"; p.target = *base::Uuid::parse(kParticipant); });
  EXPECT_EQ(voice_commands::mute(*native_, false, true), "null");
  EXPECT_FALSE(native_->ptt.get().active());
  EXPECT_FALSE(engine().muted());
  EXPECT_TRUE(engine().with_mixer([](audio_engine::Mixer& m) { return m.deafen(); }));
  EXPECT_EQ(voice_commands::mute(*native_, true, false), "null");
  EXPECT_TRUE(engine().muted());
  EXPECT_FALSE(engine().with_mixer([](audio_engine::Mixer& m) { return m.deafen(); }));
}

TEST_F(VoiceCommandsTest, WithoutDevicesTheMeterIsIdleAndTheMicrophoneTestRefused) {
  EXPECT_EQ(voice_commands::capture_meter(*native_), R"({"dbfs":-100.0,"active":false})");
  EXPECT_EQ(run(voice_commands::microphone_test(native_, true)),
            std::unexpected(std::string("audio_device_unavailable")));
  EXPECT_EQ(run(voice_commands::microphone_test(native_, false)), "null");
  EXPECT_EQ(run(voice_commands::initialize_audio(native_)), "null");
}

TEST_F(VoiceCommandsTest, DevicesAreListedAndOpenedOnTheSoundServer) {
  if (!std::getenv("ZORVEL_TEST_SERVICES")) GTEST_SKIP() << "needs the sound server of the services harness";
  // No sound-server thread yet: nothing can be opened.
  EXPECT_EQ(run(voice_commands::configure_audio(native_, std::nullopt, std::nullopt)),
            std::unexpected(std::string("audio_device_unavailable")));

  const auto listed = run(voice_commands::audio_devices());
  ASSERT_TRUE(listed) << listed.error().code;
  EXPECT_NE(listed->find(R"("id":"pulse:ci_mic")"), std::string::npos) << *listed;
  EXPECT_NE(listed->find(R"("id":"pulse:ci_sink")"), std::string::npos) << *listed;

  native_->devices = std::make_shared<audio_engine::pulse::DeviceThread>(
      native_->engine, std::make_shared<audio_engine::CaptureQueue>());
  EXPECT_EQ(run(voice_commands::configure_audio(native_, std::nullopt, std::nullopt)), "null");
  EXPECT_EQ(native_->preferences.get().input, std::nullopt);
  EXPECT_EQ(run(voice_commands::configure_audio(native_, "pulse:ci_mic", "pulse:ci_sink")), "null");
  EXPECT_EQ(native_->preferences.get().input, "pulse:ci_mic");
  EXPECT_EQ(native_->preferences.get().output, "pulse:ci_sink");
  EXPECT_EQ(run(voice_commands::microphone_test(native_, true)), "null");
  EXPECT_EQ(run(voice_commands::microphone_test(native_, false)), "null");

  for (const char* unknown : {"pulse:no_such_device", "alsa:hw0"}) {
    EXPECT_EQ(run(voice_commands::configure_audio(native_, unknown, std::nullopt)),
              std::unexpected(std::string("audio_device_unavailable")));
  }
  EXPECT_EQ(native_->preferences.get().input, "pulse:ci_mic");  // unchanged
  native_->devices.reset();
}

TEST_F(VoiceCommandsTest, WithoutASoundServerTheDeviceListIsUnavailable) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string previous = saved ? saved : "";
  ::setenv("PULSE_SERVER", (root_ / "no-server").c_str(), 1);
  EXPECT_EQ(run(voice_commands::audio_devices()), std::unexpected(std::string("audio_device_unavailable")));
  if (saved) {
    ::setenv("PULSE_SERVER", previous.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

TEST(VoiceActivationTarget, OnlyTheActiveNetworkThatMaySendWithoutPushToTalk) {
  const auto active = *base::Uuid::parse(kParticipant);
  Preferences on;
  on.voice_activation = true;
  on.active_network = active;
  auto record = [&](const char* extra) {
    return *json::parse(std::string(R"({"id":")") + kParticipant + "\"" + extra + "}");
  };
  struct Case {
    const char* extra;
    bool chosen;
  };
  const Case cases[] = {{R"(,"tx":true)", true},
                        {R"(,"tx":true,"ptt_required":null)", true},
                        {R"(,"tx":true,"ptt_required":"yes")", true},
                        {R"(,"tx":true,"ptt_required":true)", false},
                        {R"(,"tx":false)", false},
                        {R"(,"tx":1)", false},
                        {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(voice_activation_target(on, {record(c.extra)}).has_value(), c.chosen) << c.extra;
  }
  Preferences off = on;
  off.voice_activation = false;
  EXPECT_FALSE(voice_activation_target(off, {record(R"(,"tx":true)")}));
  EXPECT_FALSE(voice_activation_target(on, {}));
  EXPECT_FALSE(voice_activation_target(on, {*json::parse(R"({"id":"00000000-0000-4000-8000-000000000001","tx":true})")}));
  // A later qualifying record of the same network still counts.
  EXPECT_EQ(voice_activation_target(on, {record(R"(,"tx":false)"), record(R"(,"tx":true)")}), active);
}

}  // namespace
}  // namespace zorvel::desktop
