// Two operators' real programs hand the station over while it plays: A takes
// it from automation, plays, seeks, pauses and resumes, each restart heard
// by a participant of the room client in the media-server double; B takes
// it over, which ends A's broadcast and its ffmpeg and starts B's, and hands
// it back to automation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station_listener.h"
#include "two_operators.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zorvel::testing::eventually;
namespace fs = std::filesystem;
namespace backend = zorvel::backend_double;

constexpr double kLoud = 1000;  // a frame's RMS, about -30 dBFS

class RadioHandoverSystemTest : public testing::TwoOperators {
 protected:
  // The participant `user` in the media double's list, or null.
  json participant(std::string_view user) {
    const std::string reply = media_->control("list");
    if (!reply.starts_with("ok ")) return nullptr;
    for (const auto& room : json::parse(reply.substr(3))) {
      for (const auto& who : room["participants"]) {
        if (who["identity"] == user) return who;
      }
    }
    return nullptr;
  }
  bool in_room(std::string_view user) { return !participant(user).is_null(); }
  // The broadcast track of `user` once the media double receives its audio:
  // its sid, or empty.
  std::string track_of(std::string_view user) {
    const json who = participant(user);
    if (who.is_null()) return {};
    for (const auto& track : who["tracks"]) {
      if (track["name"] == "zorvel-radio" && track["media"] == true) return track["sid"];
    }
    return {};
  }
  static std::size_t decoders(Program& program) {
    return zorvel::testing::children_named(program.process->pid(), "ffmpeg").size();
  }
  // Whether the listener heard loud audio of a subscription after `after`.
  static bool heard(testing::StationListener& listener, int after) {
    for (const auto& frame : listener.frames()) {
      if (frame.subscription > after && frame.rms > kLoud) return true;
    }
    return false;
  }
  json station() { return json::parse(double_->world())["organizations"][0]["station"]; }
  // The last control request: its "command" object.
  json last_command() {
    const auto sent = double_->requests("POST", "/api/v1/commands");
    return sent.empty() ? json() : json::parse(sent.back().body)["command"];
  }
  // The last "radio-state" of a program once it holds `key` = `value`.
  bool state_says(Program& program, const std::string& key, const json& value) {
    const auto states = payloads(program, "radio-state");
    return !states.empty() && states.back().is_object() && states.back().value(key, json()) == value;
  }
  // The first "radio-progress" of this revision, once it came.
  std::optional<json> first_progress(Program& program, std::int64_t revision) {
    std::optional<json> found;
    eventually(
        [&] {
          for (const json& progress : payloads(program, "radio-progress")) {
            if (progress["revision"] == revision) return (found = progress), true;
          }
          return false;
        },
        20s, 100ms);
    return found;
  }

  // A command of A that (re)starts its broadcast at `position_ms`: heard by
  // the listener, one ffmpeg, and the first second of the new revision
  // counted from that position. A broadcast that was on keeps its track (a
  // new decoder in the same room session); one that was off comes with a
  // new track.
  enum class Track { new_one, kept };
  void expect_restart(testing::StationListener& listener, const std::string& command, const json& args,
                      std::int64_t position_ms, Track expected = Track::new_one) {
    const std::string before = track_of(backend::kDefaultUser);
    const int subscriptions = listener.subscriptions();
    const std::size_t frames = listener.frame_count();
    EXPECT_EQ(ok(a_, command, args), json(nullptr));
    const std::int64_t revision = station()["revision"];
    const auto progress = first_progress(a_, revision);
    ASSERT_TRUE(progress) << "no progress of revision " << revision << "\n" << a_.process->stderr_text();
    EXPECT_EQ((*progress)["position_ms"], position_ms + 1'000);
    if (expected == Track::kept) {
      EXPECT_EQ(track_of(backend::kDefaultUser), before) << "the track was published again";
      EXPECT_EQ(listener.subscriptions(), subscriptions);
      EXPECT_TRUE(eventually(
          [&] {
            const auto heard = listener.frames();
            for (std::size_t i = frames; i < heard.size(); ++i) {
              if (heard[i].rms > kLoud) return true;
            }
            return false;
          },
          20s))
          << "the listener heard nothing after the command";
    } else {
      std::string track;
      EXPECT_TRUE(
          eventually([&] { return !(track = track_of(backend::kDefaultUser)).empty() && track != before; }, 30s))
          << "no new track\n" << a_.process->stderr_text();
      EXPECT_TRUE(eventually([&] { return heard(listener, subscriptions); }, 20s)) << "the listener heard nothing new";
    }
    EXPECT_TRUE(eventually([&] { return decoders(a_) == 1; }, 10s)) << decoders(a_) << " ffmpeg";
  }
};

TEST_F(RadioHandoverSystemTest, TwoOperatorsHandTheStationOverWhileItPlays) {
  start(a_, backend::kDefaultUser, "");
  start(b_, backend::kSecondUser, "b");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(eventually([&] { return double_->event_connections(backend::kDefaultOrganization) >= 2; }, 30s))
      << "the realtime channels never connected";

  // Both operators keep the same file, as operators of one station do.
  const fs::path song = home_ / "Long Tone.mp3";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=90 -c:a libmp3lame "
                         "-b:a 64k '" + song.string() + "' </dev/null")
                            .c_str()),
            0);
  const json media = ok(a_, "radio_import_file", {{"path", song.string()}});
  ASSERT_TRUE(media.is_object());
  ASSERT_EQ(ok(b_, "radio_import_file", {{"path", song.string()}})["sha256"], media["sha256"]);
  testing::StationListener listener(media_url(), listener_token("listener"), false);
  ASSERT_TRUE(listener.error().empty()) << listener.error();

  // A takes the station from automation and plays.
  EXPECT_EQ(ok(a_, "radio_takeover"), json(nullptr));
  EXPECT_EQ(station()["source_kind"], "REGISSEUR");
  ASSERT_NO_FATAL_FAILURE(expect_restart(listener, "radio_play", {{"mediaId", media["id"]}}, 0));
  EXPECT_TRUE(eventually(
      [&] {
        return state_says(b_, "source_user_id", std::string(backend::kDefaultUser)) &&
               state_says(b_, "playback_state", "PLAYING") && state_says(b_, "source_is_me", false);
      },
      10s))
      << "B's page does not name A as the source";

  // Seek while playing: restarted at the target, in the same room session.
  ASSERT_NO_FATAL_FAILURE(expect_restart(listener, "radio_seek", {{"positionMs", 30'000}}, 30'000, Track::kept));
  EXPECT_EQ(last_command()["position_ms"], 30'000);

  // Pause: the broadcast and its ffmpeg end; B's page hears of it.
  EXPECT_EQ(ok(a_, "radio_pause"), json(nullptr));
  const json paused = last_command();
  EXPECT_EQ(paused["action"], "PAUSE");
  EXPECT_GE(paused["position_ms"].get<std::int64_t>(), 30'000);
  EXPECT_TRUE(eventually([&] { return !in_room(backend::kDefaultUser) && decoders(a_) == 0; }, 10s))
      << "A's broadcast outlived the pause";
  EXPECT_TRUE(eventually([&] { return state_says(b_, "playback_state", "PAUSED"); }, 10s));

  // Resume: restarted where it was paused.
  ASSERT_NO_FATAL_FAILURE(expect_restart(listener, "radio_resume", json::object(),
                                         paused["position_ms"].get<std::int64_t>()));
  EXPECT_EQ(last_command()["position_ms"], paused["position_ms"]);

  // B takes over: A's broadcast stops with its ffmpeg, and B, whose library
  // holds the media, broadcasts it from where the station stands.
  const int before_b = listener.subscriptions();
  EXPECT_EQ(ok(b_, "radio_takeover"), json(nullptr));
  EXPECT_TRUE(eventually([&] { return !in_room(backend::kDefaultUser) && decoders(a_) == 0; }, 10s))
      << "A's broadcast outlived the takeover: " << decoders(a_) << " ffmpeg\n" << a_.process->stderr_text();
  EXPECT_TRUE(eventually(
      [&] {
        return state_says(a_, "source_user_id", std::string(backend::kSecondUser)) &&
               state_says(a_, "source_is_me", false);
      },
      10s));
  EXPECT_TRUE(eventually([&] { return !track_of(backend::kSecondUser).empty(); }, 30s))
      << "B does not broadcast\n" << b_.process->stderr_text();
  EXPECT_TRUE(eventually([&] { return heard(listener, before_b); }, 20s)) << "the listener does not hear B";
  EXPECT_TRUE(eventually([&] { return decoders(b_) == 1; }, 10s)) << decoders(b_) << " ffmpeg";

  // B hands the station back: nobody broadcasts, and both pages say so.
  EXPECT_EQ(ok(b_, "radio_return_auto"), json(nullptr));
  EXPECT_TRUE(eventually([&] { return !in_room(backend::kSecondUser) && decoders(b_) == 0; }, 10s))
      << "B's broadcast outlived the return to automation";
  for (Program* program : {&a_, &b_}) {
    EXPECT_TRUE(eventually(
        [&] {
          return state_says(*program, "source_kind", "AUTOMATION") && state_says(*program, "source_user_id", nullptr);
        },
        10s));
    EXPECT_EQ(payloads(*program, "radio-error"), std::vector<json>{}) << program->process->stderr_text();
  }
  EXPECT_EQ(decoders(a_), 0u);

  std::vector<std::string> actions;
  for (const auto& request : double_->requests("POST", "/api/v1/commands")) {
    actions.push_back(json::parse(request.body)["command"]["action"]);
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"TAKEOVER", "PLAY", "SEEK", "PAUSE", "RESUME", "TAKEOVER",
                                               "RETURN_AUTO"}));
}

}  // namespace
}  // namespace zorvel::desktop
