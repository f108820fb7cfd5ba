#include "commands/radio_commands.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "zorvel/base/runtime.h"
#include "zorvel/radio/library.h"

namespace zorvel::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

class RadioCommandsTest : public ::testing::Test {
 protected:
  RadioCommandsTest() : runtime_(base::Runtime::start()) {
    std::string pattern = (fs::temp_directory_path() / "zorvel-radio-commands-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    make_native(root_ / "data");
  }
  ~RadioCommandsTest() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  void make_native(std::optional<fs::path> data) {
    native_ = std::make_shared<Native>(Native::Parts{
        .radio = RadioRuntime::create(1.0f),
        .radio_dirs = {.data = data},
        .on_emit = [this](std::string_view event, std::string_view payload) {
          std::lock_guard lock(events_mutex_);
          events_.emplace_back(event, payload);
        },
    });
  }
  CommandResult run(boost::asio::awaitable<CommandResult> body) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(body), boost::asio::use_future).get();
  }
  CommandResult answer(InlineReply reply) {
    if (auto* rest = std::get_if<boost::asio::awaitable<CommandResult>>(&reply)) return run(std::move(*rest));
    return std::get<CommandResult>(std::move(reply));
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  // The code of a failed answer; "" for a success.
  static std::string code(const CommandResult& result) { return result ? std::string() : result.error().code; }
  fs::path preferences_file() { return root_ / "config" / "com.zorvel.app" / "preferences.json"; }

  base::Runtime& runtime_;
  fs::path root_;
  std::shared_ptr<Native> native_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(RadioCommandsTest, BroadcastVolumeBounds) {
  for (float volume : {0.0f, 2.0f, 0.75f}) {
    EXPECT_EQ(answer(radio_commands::radio_broadcast_volume(native_, volume)), "null") << volume;
    EXPECT_EQ(native_->radio->volume.load(), volume);
    EXPECT_EQ(native_->preferences.get().radio_broadcast_volume, volume);
  }
  for (float volume : {2.0001f, -0.5f, NAN, INFINITY}) {
    EXPECT_EQ(code(answer(radio_commands::radio_broadcast_volume(native_, volume))), "invalid_preferences")
        << volume;
    EXPECT_EQ(native_->radio->volume.load(), 0.75f);
    EXPECT_EQ(native_->preferences.get().radio_broadcast_volume, 0.75f);
  }
  const auto saved = json::parse(std::string(std::istreambuf_iterator<char>(std::ifstream(preferences_file()).rdbuf()), {}));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["radio_broadcast_volume"].get<double>(), 0.75);
  const auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back().first, "preferences-updated");
  EXPECT_NE(sent.back().second.find("\"radio_broadcast_volume\":0.75"), std::string::npos) << sent.back().second;
}

TEST_F(RadioCommandsTest, AFailedVolumeSaveAnswersItsCodeKeepsTheChangeAndSendsNothing) {
  { std::ofstream(root_ / "file") << "x"; }
  ::setenv("XDG_CONFIG_HOME", (root_ / "file" / "config").c_str(), 1);
  EXPECT_EQ(code(answer(radio_commands::radio_broadcast_volume(native_, 1.5f))), "config_unavailable");
  EXPECT_EQ(native_->radio->volume.load(), 1.5f);
  EXPECT_EQ(native_->preferences.get().radio_broadcast_volume, 1.5f);
  EXPECT_TRUE(events().empty());
}

// The slider sends a value for every movement: a burst is written in far
// fewer writes than calls, every call is answered, and the file ends with
// the last value.
TEST_F(RadioCommandsTest, ABurstOfVolumeChangesIsCoalesced) {
  std::vector<std::future<CommandResult>> answers;
  for (int i = 1; i <= 100; ++i) {
    InlineReply reply = radio_commands::radio_broadcast_volume(native_, static_cast<float>(i) / 100.0f);
    auto* rest = std::get_if<boost::asio::awaitable<CommandResult>>(&reply);
    ASSERT_NE(rest, nullptr);
    answers.push_back(boost::asio::co_spawn(runtime_.executor(), std::move(*rest), boost::asio::use_future));
  }
  EXPECT_EQ(native_->radio->volume.load(), 1.0f);  // applied before any write
  for (auto& a : answers) EXPECT_EQ(a.get(), "null");
  const auto sent = events();
  EXPECT_GE(sent.size(), 1u);
  EXPECT_LT(sent.size(), 50u);
  EXPECT_NE(sent.back().second.find("\"radio_broadcast_volume\":1.0"), std::string::npos);
  std::ifstream in(preferences_file());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"radio_broadcast_volume\": 1.0"), std::string::npos) << text;
}

TEST_F(RadioCommandsTest, LibraryCommands) {
  EXPECT_EQ(answer(radio_commands::radio_library(native_)), R"({"media":[],"playlists":[]})");
  for (const char* dir : {"radio", "radio/media", "radio/downloads"}) EXPECT_TRUE(fs::is_directory(root_ / "data" / dir));
  EXPECT_FALSE(fs::exists(root_ / "data" / "radio" / "library.json"));

  auto playlist = run(radio_commands::radio_save_playlist(native_, std::nullopt, " Morning ", {}, std::nullopt));
  ASSERT_TRUE(playlist) << playlist.error().code;
  const auto record = json::parse(*playlist);
  EXPECT_EQ((*record)["name"], "Morning");
  EXPECT_EQ((*record)["repeat"], false);
  const auto id = *base::Uuid::parse((*record)["id"].get<std::string>());
  EXPECT_EQ(run(radio_commands::radio_delete_playlist(native_, id)), "null");
  EXPECT_EQ(code(run(radio_commands::radio_delete_playlist(native_, id))), "radio_playlist_not_found");
  EXPECT_EQ(code(run(radio_commands::radio_remove_media(native_, id))), "radio_media_not_found");
  EXPECT_EQ(code(run(radio_commands::radio_import_file(native_, (root_ / "missing.mp3").string()))), "radio_file_unavailable");

  make_native(std::nullopt);
  EXPECT_EQ(code(answer(radio_commands::radio_library(native_))), "radio_storage_unavailable");
}

TEST_F(RadioCommandsTest, AGainChangeOfTheMediaOnAirAppliesLive) {
  ::zorvel::radio::RadioLibrary library;
  for (const char* id : {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"}) {
    ::zorvel::radio::RadioMedia media;
    media.id = *base::Uuid::parse(id);
    media.title = id;
    media.source_type = "LOCAL_FILE";
    media.local_path = "/nowhere";
    media.sha256 = std::string(64, id[0]);
    media.created_at = "2026-12-17T00:00:00+00:00";
    library.media.push_back(media);
  }
  ASSERT_TRUE(::zorvel::radio::save_library(native_->radio_dirs, library));
  const base::Uuid on_air = library.media[0].id;
  const base::Uuid other = library.media[1].id;
  native_->radio->local.media_id = on_air;

  auto changed = run(radio_commands::radio_set_media_gain(native_, other, 6.0f));
  ASSERT_TRUE(changed);
  EXPECT_EQ(native_->radio->gain_db.load(), 0.0f);
  changed = run(radio_commands::radio_set_media_gain(native_, on_air, -4.5f));
  ASSERT_TRUE(changed);
  EXPECT_EQ(native_->radio->gain_db.load(), -4.5f);
  EXPECT_NE(changed->find("\"gain_db\":-4.5"), std::string::npos) << *changed;
  EXPECT_EQ(code(run(radio_commands::radio_set_media_gain(native_, on_air, 12.5f))), "invalid_preferences");
  EXPECT_EQ(native_->radio->gain_db.load(), -4.5f);
}

}  // namespace
}  // namespace zorvel::desktop
