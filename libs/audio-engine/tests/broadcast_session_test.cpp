// The broadcast session in a room of the media-server double, heard by a
// listener of the room client, and ended by what the server does to it.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "room_support.h"
#include "zorvel/audio-engine/broadcast.h"
#include "zorvel/base/runtime.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"
#include "zorvel/rtc/audio.h"
#include "zorvel/rtc/room.h"
#include "zorvel/testing/run_awaitable.h"

namespace zorvel::audio_engine::broadcast {
namespace {

using namespace std::chrono_literals;
using audio_engine::testing::kSecret;
using audio_engine::testing::run_on;
using audio_engine::testing::wait_until;

using Frame = std::array<std::int16_t, kBlockSamples>;
using SessionPtr = std::unique_ptr<BroadcastSession>;

constexpr double kToneHz = 440;
constexpr double kToneAmplitude = 8'000;

// Feeds a session frame after frame, as the transport does, until a capture
// fails or it is told to stop: silence, or the tone while `loud_frames` is
// above 0 (each tone frame takes one).
class Feeder {
 public:
  Feeder(base::Runtime& runtime, BroadcastSession& session) {
    ended_ = boost::asio::co_spawn(runtime.executor(), feed(session), boost::asio::use_future);
  }
  ~Feeder() { stop(); }

  void play_tone(int frames) { loud_frames_ = frames; }
  int captured() const { return captured_; }
  // The first failed capture's error, once the feeding ended within `limit`.
  std::optional<base::Error> ended_with(std::chrono::milliseconds limit = 10s) {
    if (ended_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    if (!result_) result_ = ended_.get();
    return result_;
  }
  bool running() { return ended_.wait_for(0s) != std::future_status::ready; }
  void stop() {
    stop_ = true;
    if (ended_.valid() && !result_) result_ = ended_.get();
  }

 private:
  boost::asio::awaitable<base::Error> feed(BroadcastSession& session) {
    Frame frame{};
    std::uint64_t n = 0;
    while (!stop_) {
      const bool loud = loud_frames_ > 0;
      for (std::size_t i = 0; i < frame.size(); ++i, ++n) {
        frame[i] = loud ? static_cast<std::int16_t>(
                              std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * n / kSampleRate)))
                        : 0;
      }
      if (loud) --loud_frames_;
      auto captured = co_await session.capture_frame(frame);
      if (!captured) co_return captured.error();
      ++captured_;
    }
    co_return base::Error{"stopped"};
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> loud_frames_{0};
  std::atomic<int> captured_{0};
  std::future<base::Error> ended_;
  std::optional<base::Error> result_;
};

// Standard error of the whole process while it lives, the room client's
// threads included.
class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// Holds the room client's send clock, the one thread that takes queued
// audio out of every source, as a starved or stopped machine would: a signal
// handler that its thread runs until released.
class SendClockStall {
 public:
  SendClockStall() {
    struct sigaction action{};
    action.sa_handler = [](int) {
      const timespec pause{0, 5'000'000};
      while (held_.load()) ::nanosleep(&pause, nullptr);
    };
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, &previous_);
  }
  ~SendClockStall() {
    release();
    ::sigaction(SIGUSR2, &previous_, nullptr);
  }
  // False when the clock's thread is not found.
  bool hold() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      if (name != "rtc-send-clock") continue;
      held_ = true;
      return ::syscall(SYS_tgkill, ::getpid(), std::stoi(task.path().filename().string()), SIGUSR2) == 0;
    }
    return false;
  }
  void release() { held_ = false; }

 private:
  static inline std::atomic<bool> held_{false};
  struct sigaction previous_{};
};

// A participant of the room client in the same room.
struct Listener {
  rtc::Room room;
  rtc::RoomEvents events;

  // The next event of kind E within `limit`, skipping others.
  template <class E>
  std::optional<E> wait_for(std::chrono::milliseconds limit = 10s,
                            const std::function<bool(const E&)>& wanted = [](const E&) { return true; }) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      auto event = events.receive_for(std::max(left, 1ms));
      if (!event) return std::nullopt;
      if (auto* e = std::get_if<E>(&*event); e && wanted(*e)) return *e;
    }
    return std::nullopt;
  }
};

class BroadcastSessionTest : public ::testing::Test {
 protected:
  BroadcastSessionTest() : runtime_(base::Runtime::Options{.threads = 2}) {}
  void SetUp() override {
    // A dropped participant that closes while it resumes stays on the server
    // until its resume window ends.
    auto started = media_double::Server::start({.secret = kSecret, .resume_window = 2s});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_->port()); }
  static std::string token(const std::string& identity) {
    return media_double::make_token({.room = "radio", .identity = identity}, kSecret);
  }

  std::expected<SessionPtr, base::Error> connect(const std::string& identity = "station") {
    return run_on(runtime_, BroadcastSession::connect(url(), token(identity), "zorvel-radio", 100));
  }
  void close(SessionPtr session) { run_on(runtime_, BroadcastSession::close(std::move(session))); }

  std::optional<Listener> listen(const std::string& identity = "listener") {
    auto connected = run_on(runtime_, rtc::Room::connect(url(), token(identity)));
    if (!connected) {
      ADD_FAILURE() << connected.error().message;
      return std::nullopt;
    }
    return Listener{std::move(connected->room), std::move(connected->events)};
  }

  // The double's view of a participant, or null.
  nlohmann::json participant(const std::string& identity) {
    const std::string reply = server_->control("list");
    if (!reply.starts_with("ok ")) return nullptr;
    for (auto& room : nlohmann::json::parse(reply.substr(3))) {
      for (auto& p : room["participants"]) {
        if (p["identity"] == identity) return p;
      }
    }
    return nullptr;
  }
  // Whether the participant's first track has reached the double.
  bool sending(const std::string& identity) {
    auto p = participant(identity);
    return !p.is_null() && !p["tracks"].empty() && p["tracks"][0]["media"] == true;
  }

  base::Runtime runtime_;
  std::unique_ptr<media_double::Server> server_;
};

// 10 ms frames of the listener's stream until `limit` or until the tone has
// come and gone (a quarter second of quiet after it).
std::vector<std::vector<std::int16_t>> receive_tone(rtc::NativeAudioStream& stream, std::chrono::milliseconds limit) {
  std::vector<std::vector<std::int16_t>> frames;
  bool heard = false;
  int quiet_after = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end && quiet_after < 25) {
    auto frame = stream.next_blocking(1s);
    if (!frame) continue;
    double sum = 0;
    for (auto s : frame->samples) sum += double(s) * s;
    const bool loud = std::sqrt(sum / std::max<std::size_t>(frame->samples.size(), 1)) > kToneAmplitude / 8;
    heard = heard || loud;
    if (heard && !loud) ++quiet_after;
    if (heard) frames.push_back(std::move(frame->samples));
  }
  return frames;
}

TEST_F(BroadcastSessionTest, ListenerHearsTheToneWholeAndTheDoubleListsTheTrack) {
  auto session = connect();
  ASSERT_TRUE(session) << session.error().message;
  Feeder feeder(runtime_, **session);
  auto listener = listen();
  ASSERT_TRUE(listener);
  auto subscribed = listener->wait_for<rtc::event::TrackSubscribed>(
      10s, [](const auto& e) { return e.publication.name == "zorvel-radio"; });
  ASSERT_TRUE(subscribed) << "the listener was never given the broadcast";
  EXPECT_EQ(subscribed->participant.identity, "station");

  const auto listed = participant("station");
  ASSERT_FALSE(listed.is_null());
  ASSERT_EQ(listed["tracks"].size(), 1u);
  EXPECT_EQ(listed["tracks"][0]["name"], "zorvel-radio");
  EXPECT_EQ(listed["tracks"][0]["source"], "MICROPHONE");
  EXPECT_EQ(listed["tracks"][0]["dtx"], false);

  rtc::NativeAudioStream stream(subscribed->track, kSampleRate, 1);
  // Let the stream settle on silence, then two seconds of tone.
  ASSERT_TRUE(stream.next_blocking(5s));
  constexpr int kToneFrames = 200;
  feeder.play_tone(kToneFrames);
  const auto frames = receive_tone(stream, 15s);
  ASSERT_FALSE(frames.empty()) << "no tone reached the listener";

  // The loud frames form one run about as long as the tone (the jitter
  // buffer may stretch or shorten it by a few frames), with no quiet frame
  // inside; the first and the last may hold the tone's edge.
  std::vector<std::int16_t> tone;
  std::size_t last_loud = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    double sum = 0;
    for (auto s : frames[i]) sum += double(s) * s;
    if (std::sqrt(sum / frames[i].size()) > kToneAmplitude / 8) last_loud = i;
  }
  const std::size_t loud_run = last_loud + 1;
  for (std::size_t i = 1; i < last_loud; ++i) {
    double sum = 0;
    for (auto s : frames[i]) sum += double(s) * s;
    const double rms = std::sqrt(sum / frames[i].size());
    EXPECT_GT(rms, kToneAmplitude / std::numbers::sqrt2 / 3) << "a gap at frame " << i << " of the tone";
    tone.insert(tone.end(), frames[i].begin(), frames[i].end());
  }
  EXPECT_GE(loud_run, kToneFrames - 10u);
  EXPECT_LE(loud_run, kToneFrames + 15u);
  // And it is the tone: nearly all its energy at 440 Hz (Goertzel over 10 ms frames).
  double share = 0;
  int blocks = 0;
  for (std::size_t start = 0; start + kBlockSamples <= tone.size(); start += kBlockSamples) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * kToneHz / kSampleRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = start; i < start + kBlockSamples; ++i) {
      const double s0 = tone[i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += double(tone[i]) * tone[i];
    }
    if (energy > 0) share += 2 * (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (double(kBlockSamples) * energy);
    ++blocks;
  }
  EXPECT_GT(share / std::max(blocks, 1), 0.9);

  EXPECT_TRUE(feeder.running()) << feeder.ended_with(0ms)->text();
  feeder.stop();
  close(std::move(*session));
  EXPECT_TRUE(wait_until([&] { return participant("station").is_null(); }))
      << "the closed session is still in the room";
}

TEST_F(BroadcastSessionTest, WhatTheServerDoesToTheBroadcastEndsTheNextCapture) {
  // Where the room client learns of a change before its event is read, the
  // session's own check says it first, in its words.
  const struct {
    const char* command;
    std::set<std::string> messages;
  } cases[] = {
      {"mute station *", {"broadcast publication muted"}},
      {"unpublish station *", {"broadcast unpublished", "broadcast publication missing"}},
      {"drop station", {"broadcast reconnecting", "broadcast room Reconnecting"}},
      {"leave station disconnect", {"broadcast disconnected", "broadcast room Disconnected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    StderrCapture errors;
    auto session = connect();
    ASSERT_TRUE(session) << session.error().message;
    Feeder feeder(runtime_, **session);
    ASSERT_TRUE(wait_until([&] { return sending("station"); })) << "the broadcast never reached the double";
    EXPECT_TRUE(feeder.running());
    ASSERT_TRUE(server_->control(c.command).starts_with("ok")) << c.command;
    const auto ended = feeder.ended_with(10s);
    ASSERT_TRUE(ended) << "the broadcast went on";
    EXPECT_EQ(ended->code, "radio_livekit_failed");
    EXPECT_TRUE(c.messages.contains(ended->message)) << ended->message;
    close(std::move(*session));
    const bool left = wait_until([&] { return participant("station").is_null(); });
    const std::string written = errors.take();
    EXPECT_EQ(written.find(token("station")), std::string::npos) << written;
    EXPECT_EQ(written.find("access_token"), std::string::npos) << written;
    ASSERT_TRUE(left);
  }
}

TEST_F(BroadcastSessionTest, ASourceThatTakesNoFrameEndsTheCapture) {
  auto session = connect();
  ASSERT_TRUE(session) << session.error().message;
  Feeder feeder(runtime_, **session);
  ASSERT_TRUE(wait_until([&] { return sending("station"); })) << "the broadcast never reached the double";
  SendClockStall stall;
  ASSERT_TRUE(stall.hold()) << "no send clock thread";
  const auto ended = feeder.ended_with(10s);
  stall.release();
  ASSERT_TRUE(ended) << "the capture waited on";
  EXPECT_EQ(ended->code, "radio_livekit_failed");
  EXPECT_EQ(ended->message, "broadcast PCM capture stalled");
  close(std::move(*session));
  EXPECT_TRUE(wait_until([&] { return participant("station").is_null(); }));
}

TEST_F(BroadcastSessionTest, AnotherParticipantsMutedTrackLeavesTheBroadcastOn) {
  auto session = connect();
  ASSERT_TRUE(session) << session.error().message;
  Feeder feeder(runtime_, **session);
  auto listener = listen();
  ASSERT_TRUE(listener);
  // The listener publishes a track of its own; the server mutes it.
  rtc::NativeAudioSource source({}, kSampleRate, 1, 100);
  auto track = rtc::LocalAudioTrack::create("microphone", source);
  // The room client leaves a publication's deadline to its caller.
  auto publish = [](rtc::LocalParticipant participant,
                    rtc::LocalAudioTrack track) -> boost::asio::awaitable<std::expected<void, base::Error>> {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, 10s);
    auto publishing = participant.publish_track(track, {});
    auto expiry = limit.async_wait(boost::asio::use_awaitable);
    auto outcome = co_await (std::move(publishing) || std::move(expiry));
    if (outcome.index() == 1) co_return std::unexpected(base::Error{"timed_out", "no answer to the publication"});
    if (!std::get<0>(outcome)) co_return std::unexpected(std::get<0>(outcome).error());
    co_return std::expected<void, base::Error>{};
  };
  auto published = run_on(runtime_, publish(listener->room.local_participant(), track));
  ASSERT_TRUE(published) << published.error().message;
  ASSERT_TRUE(wait_until([&] { return sending("listener"); }));
  ASSERT_EQ(server_->control("mute listener *"), "ok 1");
  ASSERT_TRUE(listener->wait_for<rtc::event::TrackMuted>(10s, [](const auto& e) { return e.local; }));
  // The broadcast was told in the same moment; a second of frames later it still runs.
  const int before = feeder.captured();
  ASSERT_TRUE(wait_until([&] { return feeder.captured() > before + 100 || !feeder.running(); }, 10s));
  EXPECT_TRUE(feeder.running()) << feeder.ended_with(0ms)->text();
  feeder.stop();
  close(std::move(*session));
  (void)run_on(runtime_, listener->room.close());
}

TEST_F(BroadcastSessionTest, EventsAboutOtherTracksAreAnsweredByThePublicationCheck) {
  auto session = connect();
  ASSERT_TRUE(session) << session.error().message;
  const auto listed = participant("station");
  ASSERT_FALSE(listed.is_null());
  const std::string ours = listed["tracks"][0]["sid"];
  rtc::TrackPublicationInfo our_track{.sid = ours, .name = "zorvel-radio"};
  rtc::TrackPublicationInfo other_track{.sid = "TR_other", .name = "microphone"};
  rtc::ParticipantInfo other{.sid = "PA_other", .identity = "other"};
  const struct {
    const char* name;
    rtc::RoomEvent event;
    const char* message;  // empty: no error
  } cases[] = {
      {"ours unpublished", rtc::event::LocalTrackUnpublished{our_track}, "broadcast unpublished"},
      {"another of ours unpublished", rtc::event::LocalTrackUnpublished{other_track}, ""},
      {"ours muted here", rtc::event::TrackMuted{our_track, {}, true}, "broadcast publication muted"},
      {"ours muted by another", rtc::event::TrackMuted{our_track, other, false}, "broadcast publication muted"},
      {"another's muted", rtc::event::TrackMuted{other_track, other, false}, ""},
      {"another's unpublished", rtc::event::TrackUnpublished{other_track, other}, ""},
      {"ours unmuted", rtc::event::TrackUnmuted{our_track, {}, true}, ""},
      {"someone joined", rtc::event::ParticipantConnected{other}, ""},
      {"disconnected", rtc::event::Disconnected{}, "broadcast disconnected"},
      {"reconnecting", rtc::event::Reconnecting{}, "broadcast reconnecting"},
      {"reconnected", rtc::event::Reconnected{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = (*session)->check_event(c.event);
    if (*c.message == '\0') {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().code, "radio_livekit_failed");
      EXPECT_EQ(checked.error().message, c.message);
    }
  }
  EXPECT_TRUE((*session)->check_publication());
  close(std::move(*session));
}

TEST_F(BroadcastSessionTest, AnUnansweredPublicationTimesOutAndLeavesTheRoom) {
  ASSERT_EQ(server_->control("publish-answers off"), "ok");
  StderrCapture errors;
  auto session = connect();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().code, "radio_livekit_failed");
  EXPECT_EQ(session.error().message, "broadcast publication timed out");
  EXPECT_TRUE(wait_until([&] { return participant("station").is_null(); }))
      << "the room of the failed connect was not closed";
  EXPECT_EQ(errors.take().find(token("station")), std::string::npos);
}

// A session dropped without close leaves the room as well: on the runtime
// by a close of its own, elsewhere by the room client once its last handle goes.
TEST_F(BroadcastSessionTest, ADroppedSessionLeavesTheRoom) {
  for (const bool on_runtime : {true, false}) {
    SCOPED_TRACE(on_runtime ? "dropped on the runtime" : "dropped elsewhere");
    auto session = connect();
    ASSERT_TRUE(session) << session.error().message;
    ASSERT_FALSE(participant("station").is_null());
    if (on_runtime) {
      auto drop = [](SessionPtr s) -> boost::asio::awaitable<void> {
        s.reset();
        co_return;
      };
      run_on(runtime_, drop(std::move(*session)));
    } else {
      session->reset();
    }
    EXPECT_TRUE(wait_until([&] { return participant("station").is_null(); }));
  }
}

// The transport logs every error message, and the room client writes its
// own lines: neither may carry the token or the signalling query.
TEST_F(BroadcastSessionTest, FailuresNeverShowTheToken) {
  const std::string refused = media_double::make_token({.room = "radio", .identity = "station"}, "another-secret");
  const struct {
    const char* name;
    std::string url;
    std::string token;
  } cases[] = {
      {"token refused", url(), refused},
      {"nobody listening", "ws://127.0.0.1:1/rtc-base", refused},
      {"address with a query of its own", url() + "/?access_token=" + refused, refused},
      {"not an address", "ws://127.0.0.1:99999/?t=" + refused, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StderrCapture errors;
    auto session = run_on(runtime_, BroadcastSession::connect(c.url, c.token, "zorvel-radio", 100));
    const std::string written = errors.take();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().code, "radio_livekit_failed");
    EXPECT_FALSE(session.error().message.empty());
    EXPECT_EQ(session.error().message.find(c.token), std::string::npos) << session.error().message;
    EXPECT_EQ(session.error().message.find("access_token"), std::string::npos) << session.error().message;
    EXPECT_EQ(written.find(c.token), std::string::npos) << written;
    EXPECT_EQ(written.find("access_token"), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace zorvel::audio_engine::broadcast
