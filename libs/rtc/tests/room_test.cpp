// Two clients in a room of the media-server double, on loopback: what one
// publishes the other hears, through mute, leave and reconnection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "live_bytes.h"
#include "low_start_jitter_buffer.h"
#include "media_double.h"
#include "run.h"
#include "tone.h"
#include "zorvel/rtc/room.h"

namespace zorvel::rtc {
namespace {

using namespace std::chrono_literals;

template <class E>
std::optional<E> next_of(RoomEvents& events, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto event = events.receive_for(left);
    if (!event) return std::nullopt;
    if (auto* wanted = std::get_if<E>(&*event)) return *wanted;
  }
}

// Writes a tone into a source at real time (the source's queue paces it).
class Speaker {
 public:
  explicit Speaker(NativeAudioSource source) : source_(std::move(source)) {
    thread_ = std::thread([this] {
      testing::Tone tone(440, 8000, 48000);
      while (!stop_) {
        auto frame = tone.next(480);
        if (!source_.capture_frame_blocking(frame, 2s)) return;
      }
    });
  }
  ~Speaker() {
    stop_ = true;
    thread_.join();
  }

 private:
  NativeAudioSource source_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Mono samples of `frames` 10 ms frames, after skipping `settle` frames; with
// `audible`, counting starts only once sound arrives (a loaded machine may
// take a while to connect, and until then the stream carries silence).
std::vector<int16_t> listen(NativeAudioStream& stream, int frames, int settle = 0, bool audible = true) {
  std::vector<int16_t> out;
  if (audible) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto frame = stream.next_blocking(2s);
      if (!frame || std::chrono::steady_clock::now() > deadline) return out;
      if (testing::rms(frame->samples) > 1000) break;
    }
  }
  for (int i = 0; i < settle + frames; ++i) {
    auto frame = stream.next_blocking(2s);
    if (!frame) break;
    EXPECT_EQ(frame->sample_rate, 48000);
    EXPECT_EQ(frame->channels, 1);
    if (i >= settle) out.insert(out.end(), frame->samples.begin(), frame->samples.end());
  }
  return out;
}

void expect_tone(const std::vector<int16_t>& samples) {
  ASSERT_GE(samples.size(), 48000u / 2);
  EXPECT_GT(testing::tone_share(samples, 48000, 440), 0.6);
  EXPECT_LT(testing::tone_share(samples, 48000, 400), 0.2);
  EXPECT_NEAR(testing::block_rms(samples, 48000), 8000 / std::sqrt(2.0), 1200);
}

// The SRTP suites of both connections' connected transports.
std::vector<std::string> srtp_ciphers(const SessionStats& stats) {
  std::vector<std::string> ciphers;
  for (const auto* side : {&stats.publisher, &stats.subscriber}) {
    for (const auto& s : *side) {
      if (auto* transport = std::get_if<TransportStats>(&s); transport && transport->dtls_state == "connected") {
        ciphers.push_back(transport->srtp_cipher);
      }
    }
  }
  std::sort(ciphers.begin(), ciphers.end());
  ciphers.erase(std::unique(ciphers.begin(), ciphers.end()), ciphers.end());
  return ciphers;
}

class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.running()) << "the media-server double did not start"; }

  Room::Connected join(const std::string& identity, const std::string& name, RoomOptions options = {}) {
    return join_on(server_, identity, name, options);
  }
  static Room::Connected join_on(testing::MediaDouble& server, const std::string& identity, const std::string& name,
                                 RoomOptions options = {}) {
    auto connected = testing::run(Room::connect(server.url(), server.token("room", identity, name), options));
    EXPECT_TRUE(connected) << connected.error().code << ": " << connected.error().message;
    if (!connected) throw std::runtime_error("join failed");
    return std::move(*connected);
  }

  LocalAudioTrack publish(Room& room, const NativeAudioSource& source, TrackPublishOptions options = {}) {
    auto track = LocalAudioTrack::create("microphone", source);
    options.source = TrackSource::microphone;
    auto published = testing::run(room.local_participant().publish_track(track, options));
    EXPECT_TRUE(published) << published.error().code << ": " << published.error().message;
    if (published) {
      EXPECT_FALSE(published->sid.empty());
      EXPECT_EQ(published->sid, track.sid());
      EXPECT_EQ(published->name, "microphone");
    }
    return track;
  }

  // Alice speaking a tone into an unmuted track, and Bob's stream of it
  // drained as it plays: what the jitter buffer tests listen to.
  class SpokenToBob {
   public:
    explicit SpokenToBob(RoomTest& test)
        : alice(test.join("alice", "Alice")),
          bob(test.join("bob", "Bob")),
          source_({}, 48000, 1, 250),
          track_(test.publish(alice.room, source_)) {
      track_.unmute();
      speaker_.emplace(source_);
      auto subscribed = next_of<event::TrackSubscribed>(bob.events);
      if (!subscribed) throw std::runtime_error("Bob got no subscription");
      stream_.emplace(subscribed->track, 48000, 1);
      drain_ = std::thread([this] {
        while (!stop_ && stream_->next_blocking(1s)) {
        }
      });
    }
    ~SpokenToBob() {
      stop_ = true;
      stream_->close();
      drain_.join();
    }

    Room::Connected alice;
    Room::Connected bob;

   private:
    NativeAudioSource source_;
    LocalAudioTrack track_;
    std::optional<Speaker> speaker_;
    std::optional<NativeAudioStream> stream_;
    std::atomic<bool> stop_{false};
    std::thread drain_;
  };

  // Alice speaking to Bob, Bob publishing too (both of his connections run)
  // and recovering without long pauses: what the recovery tests drop.
  struct BobRecovers {
    explicit BobRecovers(RoomTest& test)
        : alice(test.join("alice", "Alice")),
          bob(test.join("bob", "Bob", quick())),
          track(test.publish(alice.room, source)),
          bob_track(test.publish(bob.room, bob_source)) {
      track.unmute();
      speaker.emplace(source);
    }
    static RoomOptions quick() {
      RoomOptions options;
      options.recovery_pause = {.settled = 10s, .first = 50ms, .max = 100ms};
      return options;
    }

    Room::Connected alice;
    Room::Connected bob;
    NativeAudioSource source{{}, 48000, 1, 250};
    NativeAudioSource bob_source{{}, 48000, 1, 250};
    LocalAudioTrack track;
    LocalAudioTrack bob_track;
    std::optional<Speaker> speaker;
  };

  testing::MediaDouble server_;
};

TEST_F(RoomTest, PublishedToneIsHeardMutedAndLeaves) {
  auto alice = join("alice", "Alice");
  auto bob = join("bob", "");
  NativeAudioSource source({}, 48000, 1, 250);
  auto track = publish(alice.room, source);
  auto publications = alice.room.local_participant().track_publications();
  ASSERT_TRUE(publications.contains(track.sid()));
  Speaker speaker(source);

  auto subscribed = next_of<event::TrackSubscribed>(bob.events);
  ASSERT_TRUE(subscribed);
  EXPECT_EQ(subscribed->participant.identity, "alice");
  EXPECT_EQ(subscribed->participant.name, "Alice");
  EXPECT_EQ(subscribed->publication.sid, track.sid());
  EXPECT_EQ(subscribed->track.sid(), track.sid());
  EXPECT_EQ(subscribed->track.kind(), TrackKind::audio);
  NativeAudioStream stream(subscribed->track, 48000, 1);
  expect_tone(listen(stream, 100, 50));

  track.mute();
  EXPECT_TRUE(track.muted());
  auto muted = next_of<event::TrackMuted>(bob.events);
  ASSERT_TRUE(muted);
  EXPECT_EQ(muted->publication.sid, track.sid());
  EXPECT_FALSE(muted->local);
  EXPECT_LT(testing::block_rms(listen(stream, 50, 30, false), 48000), 50);
  // A muted track is not one Bob should be getting packets for.
  auto quiet = testing::run(bob.room.session_stats());
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->subscribed_audio, 0u);

  track.unmute();
  // While the tone plays, the publisher sends a packet per 10 ms frame
  // (20 ms frames would make about 50 a second).
  auto packets_sent = [&]() -> uint64_t {
    auto stats = testing::run(alice.room.session_stats());
    if (!stats) return 0;
    for (const auto& s : stats->publisher) {
      if (auto* out = std::get_if<OutboundRtpStats>(&s); out && out->kind == "audio") return out->packets_sent;
    }
    return 0;
  };
  listen(stream, 1);
  const auto first_count = packets_sent();
  const auto first_at = std::chrono::steady_clock::now();
  expect_tone(listen(stream, 100, 30));
  const double rate = static_cast<double>(packets_sent() - first_count) /
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - first_at).count();
  EXPECT_GT(rate, 75.0);
  EXPECT_LT(rate, 125.0);

  // Statistics of a live room, on both sides.
  auto heard = testing::run(bob.room.session_stats());
  ASSERT_TRUE(heard);
  bool inbound = false;
  for (const auto& stats : heard->subscriber) {
    if (auto* in = std::get_if<InboundRtpStats>(&stats); in && in->kind == "audio") {
      inbound = true;
      EXPECT_GT(in->packets_received, 100u);
      EXPECT_GT(in->bytes_received, 1000u);
      EXPECT_GE(in->packets_lost, 0);
      EXPECT_GE(in->jitter, 0.0);
      EXPECT_GT(in->jitter_buffer_delay, 0.0);
      EXPECT_GT(in->jitter_buffer_emitted_count, 0u);
      EXPECT_GT(in->concealed_samples + in->concealment_events + 1, 0u);
    }
  }
  EXPECT_TRUE(inbound);
  // Bob hears Alice's one track; Alice has nobody's track to hear.
  EXPECT_EQ(heard->subscribed_audio, 1u);
  auto spoken = testing::run(alice.room.session_stats());
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->subscribed_audio, 0u);
  bool outbound = false;
  bool rtt = false;
  bool bitrate = false;
  for (const auto& stats : spoken->publisher) {
    if (auto* out = std::get_if<OutboundRtpStats>(&stats); out && out->kind == "audio") {
      outbound = true;
      EXPECT_GT(out->packets_sent, 100u);
      EXPECT_GT(out->bytes_sent, 1000u);
    }
    if (auto* pair = std::get_if<CandidatePairStats>(&stats); pair && pair->nominated) {
      rtt = rtt || pair->current_round_trip_time.has_value();
      bitrate = bitrate || pair->available_outgoing_bitrate.value_or(0) > 0;
    }
    if (auto* remote = std::get_if<RemoteInboundRtpStats>(&stats); remote && remote->round_trip_time) rtt = true;
  }
  EXPECT_TRUE(outbound);
  EXPECT_TRUE(rtt);
  EXPECT_TRUE(bitrate);
  // The double takes GCM, which the client offers besides AES-CM.
  EXPECT_EQ(srtp_ciphers(*spoken), (std::vector<std::string>{"AEAD_AES_256_GCM"}));
  EXPECT_EQ(srtp_ciphers(*heard), (std::vector<std::string>{"AEAD_AES_256_GCM"}));

  auto sid = track.sid();
  ASSERT_TRUE(testing::run(alice.room.close()));
  EXPECT_TRUE(track.sid().empty());
  auto unsubscribed = next_of<event::TrackUnsubscribed>(bob.events);
  ASSERT_TRUE(unsubscribed);
  EXPECT_EQ(unsubscribed->publication.sid, sid);
  auto unpublished = next_of<event::TrackUnpublished>(bob.events);
  ASSERT_TRUE(unpublished);
  EXPECT_EQ(unpublished->participant.identity, "alice");
  auto gone = next_of<event::ParticipantDisconnected>(bob.events);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->participant.identity, "alice");
  EXPECT_FALSE(stream.next_blocking(2s));
  EXPECT_TRUE(bob.room.remote_participants().empty());
}

// The listener's jitter buffer delay and target, averaged over what it
// emitted since the last call.
class JitterBufferDelay {
 public:
  struct Since {
    double delay_ms = -1;
    double target_ms = -1;
    uint64_t emitted = 0;
  };
  explicit JitterBufferDelay(Room& room) : room_(room) { (void)since_last(); }
  double since_last_ms() { return since_last().delay_ms; }
  Since since_last() {
    auto stats = testing::run(room_.session_stats());
    if (!stats) return {};
    for (const auto& s : stats->subscriber) {
      auto* in = std::get_if<InboundRtpStats>(&s);
      if (!in || in->kind != "audio") continue;
      Since since;
      since.emitted = in->jitter_buffer_emitted_count - emitted_;
      if (since.emitted > 0) {
        since.delay_ms = (in->jitter_buffer_delay - delay_) / static_cast<double>(since.emitted) * 1000;
        since.target_ms = (in->jitter_buffer_target_delay - target_) / static_cast<double>(since.emitted) * 1000;
      }
      delay_ = in->jitter_buffer_delay;
      target_ = in->jitter_buffer_target_delay;
      emitted_ = in->jitter_buffer_emitted_count;
      return since;
    }
    return {};
  }

 private:
  Room& room_;
  double delay_ = 0;
  double target_ = 0;
  uint64_t emitted_ = 0;
};

// A server that does not offer GCM still gets a connection, on AES-CM.
TEST_F(RoomTest, ServerWithoutGcmGetsAesCm) {
  testing::MediaDouble server({"--srtp", "aes-cm"});
  ASSERT_TRUE(server.running());
  auto alice = join_on(server, "alice", "Alice");
  auto bob = join_on(server, "bob", "Bob");
  NativeAudioSource source({}, 48000, 1, 250);
  auto track = publish(alice.room, source);
  track.unmute();
  Speaker speaker(source);
  auto subscribed = next_of<event::TrackSubscribed>(bob.events);
  ASSERT_TRUE(subscribed);
  NativeAudioStream stream(subscribed->track, 48000, 1);
  expect_tone(listen(stream, 50, 20));
  for (auto* room : {&alice.room, &bob.room}) {
    auto stats = testing::run(room->session_stats());
    ASSERT_TRUE(stats);
    EXPECT_EQ(srtp_ciphers(*stats), (std::vector<std::string>{"AES_CM_128_HMAC_SHA1_80"}));
  }
}

// The first audio of a subscription is played at a low target (libwebrtc's
// own start is 80 ms, kept until its first jitter estimate, and the buffer
// grew to it), and the target still rises once jitter is seen.
TEST_F(RoomTest, JitterBufferStartsLowAndRisesWithJitter) {
  SpokenToBob spoken(*this);

  JitterBufferDelay delay(spoken.bob.room);
  JitterBufferDelay::Since first;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
    first = delay.since_last();
    if (first.emitted > 0) break;
  }
  ASSERT_GT(first.emitted, 0u) << "no audio came";
  // The first packets and the next 60 ms, all before the first estimate.
  std::this_thread::sleep_for(60ms);
  const auto start = delay.since_last();

  // Stalls of the network from the start: the estimate must take them in.
  for (int i = 0; i < 6; ++i) {
    server_.freeze_for(80ms);
    std::this_thread::sleep_for(250ms);
  }
  const auto jittered = delay.since_last();
  EXPECT_LT(start.target_ms, 50) << "first " << first.target_ms << " ms";
  EXPECT_GT(jittered.target_ms, internal::kStartDelayMs + 10) << "the target stayed at the start";
}

// Audio that comes late and at once after a stall of the network (or of a
// loaded machine) raises the listener's jitter buffer delay for a while;
// once the stalls have passed the delay comes back down within seconds,
// rather than for as long as the jitter buffer would remember them.
TEST_F(RoomTest, DelayGrownInStallsIsGivenBack) {
  SpokenToBob spoken(*this);

  JitterBufferDelay delay(spoken.bob.room);
  std::this_thread::sleep_for(3s);
  const double settled = delay.since_last_ms();
  for (int i = 0; i < 4; ++i) {
    server_.freeze_for(120ms);
    std::this_thread::sleep_for(400ms);
  }
  const double stalled = delay.since_last_ms();
  std::this_thread::sleep_for(4s);
  (void)delay.since_last_ms();
  std::this_thread::sleep_for(2s);
  const double after = delay.since_last_ms();
  EXPECT_GT(settled, 0);
  EXPECT_GT(after, 0);
  // Kept for good, the stalls' delay would stay at or above `stalled`.
  EXPECT_LT(after, std::max(settled, 20.0) + 40)
      << "settled at " << settled << " ms, " << stalled << " ms while stalling";
}

TEST_F(RoomTest, AudioFlowsAgainAfterSignallingIsDropped) {
  auto alice = join("alice", "Alice");
  auto bob = join("bob", "Bob");
  NativeAudioSource source({}, 48000, 1, 250);
  auto track = publish(alice.room, source);
  Speaker speaker(source);
  auto subscribed = next_of<event::TrackSubscribed>(bob.events);
  ASSERT_TRUE(subscribed);
  NativeAudioStream stream(subscribed->track, 48000, 1);
  expect_tone(listen(stream, 50, 50));

  struct Case {
    const char* command;
    bool fresh_join;  // the session could not be resumed: subscriptions start again
  };
  for (auto c : {Case{"drop bob", false}, Case{"leave bob resume", false}, Case{"leave bob reconnect", true}}) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(server_.control(c.command).rfind("ok", 0), 0u);
    ASSERT_TRUE(next_of<event::Reconnecting>(bob.events));
    std::vector<RoomEvent> between;
    for (;;) {
      auto event = bob.events.receive_for(15s);
      ASSERT_TRUE(event);
      if (std::holds_alternative<event::Reconnected>(*event)) break;
      ASSERT_FALSE(std::holds_alternative<event::Disconnected>(*event));
      between.push_back(*event);
    }
    EXPECT_EQ(bob.room.connection_state(), ConnectionState::connected);
    EXPECT_EQ(!subscribed->track.live(), c.fresh_join);
    if (!subscribed->track.live()) {
      // A fresh join: the track comes again under its new subscription.
      subscribed = next_of<event::TrackSubscribed>(bob.events);
      ASSERT_TRUE(subscribed);
      stream = NativeAudioStream(subscribed->track, 48000, 1);
    }
    expect_tone(listen(stream, 50, 50));
  }
}

// The double's record of a participant's track, as `list` shows it.
std::optional<nlohmann::json> listed_track(testing::MediaDouble& server, const std::string& identity,
                                           const std::string& sid) {
  const auto reply = server.control("list");
  if (reply.rfind("ok ", 0) != 0) return std::nullopt;
  for (const auto& room : nlohmann::json::parse(reply.substr(3))) {
    for (const auto& p : room["participants"]) {
      if (p["identity"] != identity) continue;
      for (const auto& t : p["tracks"]) {
        if (t["sid"] == sid) return t;
      }
    }
  }
  return std::nullopt;
}

// The room is connected and the double has its track's media.
bool connected_with_media(testing::MediaDouble& server, const Room& room, const std::string& identity,
                          const LocalAudioTrack& track) {
  auto listed = listed_track(server, identity, track.sid());
  return room.connection_state() == ConnectionState::connected && listed && (*listed)["media"] == true;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// After a rejoin our track is published again; a mute or unmute made while
// the server's answer is on its way must still reach the server, or
// listeners see a talking microphone as muted (or the reverse).
TEST_F(RoomTest, MuteChangedWhileARejoinRepublishesReachesTheServer) {
  struct Case {
    const char* name;
    bool muted_at_rejoin;
    bool muted_after;
  };
  for (auto c : {Case{"unmuted while the answer is awaited", true, false},
                 Case{"muted while the answer is awaited", false, true}}) {
    SCOPED_TRACE(c.name);
    auto alice = join("alice", "Alice");
    NativeAudioSource source({}, 48000, 1, 250);
    auto track = publish(alice.room, source);
    const auto first_sid = track.sid();
    c.muted_at_rejoin ? track.mute() : track.unmute();
    ASSERT_EQ(server_.control("publish-delay 600"), "ok");
    ASSERT_EQ(server_.control("kick alice"), "ok");
    ASSERT_TRUE(next_of<event::Reconnected>(alice.events, 20s));
    c.muted_after ? track.mute() : track.unmute();
    ASSERT_TRUE(eventually([&] { return !track.sid().empty() && track.sid() != first_sid; }));
    EXPECT_TRUE(eventually([&] {
      auto listed = listed_track(server_, "alice", track.sid());
      return listed && (*listed)["muted"] == c.muted_after;
    })) << "the server still holds the track as it was announced";
    EXPECT_EQ(alice.room.local_participant().track_publications().at(track.sid()).muted, c.muted_after);
    ASSERT_EQ(server_.control("publish-delay 0"), "ok");
    EXPECT_TRUE(testing::run(alice.room.close()));
  }
}

// A server that takes every resume and breaks it again at once must not be
// met with a loop of connections; once it behaves the room settles and plays.
TEST_F(RoomTest, ResumesBrokenAgainAtOnceAreSpacedOut) {
  auto alice = join("alice", "Alice");
  auto bob = join("bob", "Bob");
  NativeAudioSource source({}, 48000, 1, 250);
  auto track = publish(alice.room, source);
  track.unmute();
  Speaker speaker(source);
  auto subscribed = next_of<event::TrackSubscribed>(bob.events);
  ASSERT_TRUE(subscribed);

  ASSERT_EQ(server_.control("resume-drop 200"), "ok");
  ASSERT_EQ(server_.control("drop bob"), "ok");
  int losses = 0;
  for (auto end = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < end;) {
    auto event = bob.events.receive_for(100ms);
    if (!event) continue;
    ASSERT_FALSE(std::holds_alternative<event::Disconnected>(*event));
    if (std::holds_alternative<event::Reconnecting>(*event)) ++losses;
  }
  std::printf("losses in 6 s: %d\n", losses);
  EXPECT_GE(losses, 1);
  EXPECT_LE(losses, 8) << "resumes that break again came without a pause";

  ASSERT_EQ(server_.control("resume-drop off"), "ok");
  ASSERT_TRUE(eventually([&] { return bob.room.connection_state() == ConnectionState::connected; }, 20s));
  EXPECT_FALSE(next_of<event::Reconnecting>(bob.events, 3s));
  EXPECT_EQ(bob.room.connection_state(), ConnectionState::connected);
  if (!subscribed->track.live()) {
    subscribed = next_of<event::TrackSubscribed>(bob.events);
    ASSERT_TRUE(subscribed);
  }
  NativeAudioStream stream(subscribed->track, 48000, 1);
  expect_tone(listen(stream, 50, 20));
}

// The wait before a recovery: a session kicked again and again right after
// each recovery is given back ever more slowly, one kicked after its media
// ran for a while at once every time, however many kicks came before.
TEST_F(RoomTest, KickedAfterItsMediaRanARoomRecoversAtOnceAndKickedAtOnceItWaits) {
  RoomOptions options;
  options.recovery_pause = {.settled = 60s, .first = 1500ms, .max = 60s, .carried = 1s};
  struct Case {
    const char* name;
    int heard_frames;  // 10 ms frames heard from Alice before each kick
    int kicks;
    bool spaced;
  };
  int round = 0;
  for (auto c : {Case{"kicked after the media ran", 150, 3, false}, Case{"kicked at once", 0, 2, true}}) {
    SCOPED_TRACE(c.name);
    const auto suffix = std::to_string(round++);
    auto alice = join("alice" + suffix, "Alice");
    NativeAudioSource source({}, 48000, 1, 250);
    auto track = publish(alice.room, source);
    track.unmute();
    Speaker speaker(source);
    auto bob = join("bob" + suffix, "Bob", options);
    for (int kick = 0; kick < c.kicks; ++kick) {
      SCOPED_TRACE("kick " + std::to_string(kick + 1));
      if (c.heard_frames > 0) {
        auto subscribed = next_of<event::TrackSubscribed>(bob.events);
        ASSERT_TRUE(subscribed);
        NativeAudioStream stream(subscribed->track, 48000, 1);
        ASSERT_EQ(listen(stream, c.heard_frames).size(), std::size_t(c.heard_frames) * 480);
      }
      const auto kicked = std::chrono::steady_clock::now();
      ASSERT_EQ(server_.control("kick bob" + suffix), "ok");
      ASSERT_TRUE(next_of<event::Reconnected>(bob.events, 30s));
      const auto took = std::chrono::steady_clock::now() - kicked;
      std::printf("%s, kick %d: recovered in %lld ms\n", c.name, kick + 1,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      if (c.spaced) {
        EXPECT_GE(took, options.recovery_pause.first);
      } else {
        EXPECT_LT(took, options.recovery_pause.first);
      }
    }
  }
}

// A server that stops while its connections stay open (a frozen process, a
// dead path): within seconds the room says its media stopped, long before
// the signalling's ping timeout declares the server lost, and says so no
// more once the server runs again.
TEST(FrozenServerTest, MediaStoppedIsToldWithinSecondsAndClearsOnReturn) {
  testing::MediaDouble server({"--ping-interval", "5", "--ping-timeout", "60"});
  ASSERT_TRUE(server.running()) << "the media-server double did not start";
  auto join = [&](const std::string& identity) {
    auto connected = testing::run(Room::connect(server.url(), server.token("room", identity, identity)));
    if (!connected) throw std::runtime_error("join failed: " + connected.error().message);
    return std::move(*connected);
  };
  auto alice = join("alice");
  auto bob = join("bob");
  NativeAudioSource source({}, 48000, 1, 250);
  auto track = LocalAudioTrack::create("microphone", source);
  ASSERT_TRUE(testing::run(alice.room.local_participant().publish_track(track, {.source = TrackSource::microphone})));
  track.unmute();
  Speaker speaker(source);
  ASSERT_TRUE(next_of<event::TrackSubscribed>(bob.events));
  ASSERT_TRUE(eventually([&] { return !bob.room.media_interrupted(); }));

  std::atomic<bool> seen{false};
  std::atomic<bool> still_connected{true};
  std::thread watch([&] {
    for (auto end = std::chrono::steady_clock::now() + 14s; std::chrono::steady_clock::now() < end && !seen;) {
      if (bob.room.media_interrupted()) seen = true;
      if (bob.room.connection_state() != ConnectionState::connected) still_connected = false;
      std::this_thread::sleep_for(50ms);
    }
  });
  server.freeze_for(16s);
  watch.join();
  EXPECT_TRUE(seen) << "no word of the stopped media within 14 s";
  EXPECT_TRUE(still_connected) << "the signalling gave up first: the test says nothing";
  // Back, the room may first recover what the outage broke.
  EXPECT_TRUE(eventually([&] {
    return bob.room.connection_state() == ConnectionState::connected && !bob.room.media_interrupted();
  }, 30s));
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The open descriptors by kind ("udp", "tcp listening", a file's path, ...).
std::map<std::string, int> descriptors_by_kind() {
  std::map<std::string, int> kinds;
  std::map<std::string, std::string> sockets;  // by link text
  for (const char* table : {"udp", "udp6", "tcp", "tcp6"}) {
    std::ifstream in(std::string("/proc/self/net/") + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field, state;
      for (int i = 0; i < 9 && fields >> field; ++i) {
        if (i == 3) state = field;
      }
      // TCP state 0A is a listening socket.
      if (fields >> field) sockets["socket:[" + field + "]"] = std::string(table).substr(0, 3) + (state == "0A" && table[0] == 't' ? " listening" : "");
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (auto socket = sockets.find(target); socket != sockets.end()) target = socket->second;
    else if (target.rfind("socket:", 0) == 0) target = "socket";
    else if (auto bracket = target.find('['); bracket != std::string::npos) target = target.substr(0, bracket);
    ++kinds[target];
  }
  return kinds;
}

// The open descriptors other than TCP sockets. Which TCP ports (ICE-TCP
// candidates, each with its listening socket) a generation has depends on
// how far its gathering got before it connected, and continual gathering
// may add them to the current generation at any time.
std::size_t descriptors_but_tcp() {
  std::size_t n = 0;
  for (const auto& [kind, count] : descriptors_by_kind()) {
    if (kind != "tcp" && kind != "tcp listening") n += count;
  }
  return n;
}

// The same as text, for a failure's message.
std::string descriptor_kinds() {
  std::string text;
  for (const auto& [kind, n] : descriptors_by_kind()) text += kind + " " + std::to_string(n) + "; ";
  return text;
}

std::size_t running_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Every drop and resume, and every rejoin, gives back the sockets, ports and
// threads of the connections it replaces: a day on a flaky network must not
// end at the descriptor limit.
TEST_F(RoomTest, DropsAndRejoinsGiveBackTheirSocketsAndThreads) {
  BobRecovers rooms(*this);
  auto& bob = rooms.bob;
  const auto& bob_track = rooms.bob_track;
  ASSERT_TRUE(next_of<event::TrackSubscribed>(bob.events));

  auto recover = [&](const std::string& command) {
    ASSERT_EQ(server_.control(command), "ok");
    ASSERT_TRUE(next_of<event::Reconnected>(bob.events, 20s)) << command;
    // Until the media runs again: what a recovery replaces goes once it does.
    ASSERT_TRUE(eventually([&] {
      auto listed = listed_track(server_, "bob", bob_track.sid());
      return listed && (*listed)["media"] == true;
    }, 20s)) << command;
  };
  // What a settled pair of rooms holds, after one recovery of each kind.
  auto settled = [&](std::size_t floor) {
    std::size_t least = open_descriptors();
    eventually([&] {
      least = std::min(least, open_descriptors());
      return least <= floor;
    }, 8s);
    return least;
  };
  recover("drop bob");
  recover("kick bob");
  std::this_thread::sleep_for(2s);
  const std::size_t fds_before = settled(0);
  const std::size_t threads_before = running_threads();
  constexpr int kRounds = 12;
  for (int i = 0; i < kRounds; ++i) recover(i % 3 == 2 ? "kick bob" : "drop bob");
  const std::size_t fds_after = settled(fds_before + 2);
  std::printf("descriptors: %zu before, %zu after %d recoveries; threads %zu, %zu\n", fds_before, fds_after, kRounds,
              threads_before, running_threads());
  EXPECT_LE(fds_after, fds_before + 2) << descriptor_kinds();
  EXPECT_TRUE(eventually([&] { return running_threads() <= threads_before + 1; }, 5s))
      << running_threads() << " threads, " << threads_before << " before";
}

// Every resume restarts ICE, and each restart gathers a new generation of
// ports. Drops that land before a resume has settled, at any moment of it,
// must leave no generation's UDP sockets behind once the newest generation
// connects: neither wait for the room to close, nor for the server to stop
// using a replaced pair (libwebrtc keeps a pair until 30 s after its last
// packet, and a server may never stop).
TEST_F(RoomTest, ResumesInQuickSuccessionGiveBackTheirUdpSockets) {
  BobRecovers rooms(*this);
  auto& bob = rooms.bob;
  const auto& bob_track = rooms.bob_track;
  ASSERT_TRUE(next_of<event::TrackSubscribed>(bob.events));
  const auto media_flows = [&] { return connected_with_media(server_, bob.room, "bob", bob_track); };
  ASSERT_TRUE(eventually(media_flows, 20s));
  std::this_thread::sleep_for(2s);
  const int udp_before = descriptors_by_kind()["udp"];
  const std::size_t fds_before = descriptors_but_tcp();
  const std::string kinds_before = descriptor_kinds();
  const std::size_t threads_before = running_threads();

  // Gaps from a resume still being answered to one whose restart is done.
  constexpr std::chrono::milliseconds kGaps[] = {150ms, 400ms, 900ms};
  constexpr int kDrops = 12;
  int udp_peak = udp_before;
  for (int i = 0; i < kDrops; ++i) {
    ASSERT_EQ(server_.control("drop bob"), "ok");
    std::this_thread::sleep_for(kGaps[i % std::size(kGaps)]);
    udp_peak = std::max(udp_peak, descriptors_by_kind()["udp"]);
  }
  ASSERT_TRUE(eventually(media_flows, 20s)) << "bob did not recover";
  // The replaced generations go once the newest one connects and the
  // server uses it, which takes a few checks once media flows again (a few
  // seconds when the server has to notice a replaced pair falling silent).
  // The bound is for a loaded machine and stays under libwebrtc's 30 s for
  // a quiet pair: a release that waited for pairs to go quiet fails here.
  const bool given_back = eventually([&] {
    return descriptors_by_kind()["udp"] <= udp_before && descriptors_but_tcp() <= fds_before + 2;
  }, 20s);
  std::printf("udp sockets: %d before, %d at most during %d drops, %d after; descriptors but TCP %zu, %zu\n",
              udp_before, udp_peak, kDrops, descriptors_by_kind()["udp"], fds_before, descriptors_but_tcp());
  EXPECT_TRUE(given_back) << "before: " << kinds_before << "now: " << descriptor_kinds();
  EXPECT_TRUE(eventually([&] { return running_threads() <= threads_before + 1; }, 5s))
      << running_threads() << " threads, " << threads_before << " before";
  EXPECT_TRUE(media_flows());
}

// A resume whose answer and candidates reach the server only after the
// checks of the new ICE generation did: the server meets our newest
// candidates as peer-reflexive and prunes those pairs at once for the ones
// to our replaced candidates, which it paired when it restarted its own
// side. It must still move over, with no gap in what bob hears, and the
// replaced generation's sockets must go.
TEST_F(RoomTest, AResumeAnsweredAfterItsChecksStillGivesBackTheReplacedSockets) {
  BobRecovers rooms(*this);
  auto& bob = rooms.bob;
  const auto& bob_track = rooms.bob_track;
  auto subscribed = next_of<event::TrackSubscribed>(bob.events);
  ASSERT_TRUE(subscribed);
  NativeAudioStream stream(subscribed->track, 48000, 1);
  expect_tone(listen(stream, 50, 20));
  const auto media_flows = [&] { return connected_with_media(server_, bob.room, "bob", bob_track); };
  ASSERT_TRUE(eventually(media_flows, 20s));
  std::this_thread::sleep_for(2s);
  const int udp_before = descriptors_by_kind()["udp"];

  ASSERT_EQ(server_.control("delay-in 300 bob"), "ok");
  ASSERT_EQ(server_.control("drop bob"), "ok");
  // What bob hears over the 6 s from the drop on: the longest silence.
  int longest_ms = 0;
  for (int i = 0, silent_ms = 0; i < 600; ++i) {
    auto frame = stream.next_blocking(2s);
    ASSERT_TRUE(frame);
    silent_ms = testing::rms(frame->samples) < 1000 ? silent_ms + 10 : 0;
    longest_ms = std::max(longest_ms, silent_ms);
  }
  ASSERT_TRUE(next_of<event::Reconnected>(bob.events, 20s));
  ASSERT_TRUE(eventually(media_flows, 20s)) << "bob did not recover";
  // Under libwebrtc's 30 s for a quiet pair, as in the test above.
  const bool given_back = eventually([&] { return descriptors_by_kind()["udp"] <= udp_before; }, 20s);
  std::printf("udp sockets: %d before, %d after a resume answered late; longest silence %d ms\n", udp_before,
              descriptors_by_kind()["udp"], longest_ms);
  EXPECT_TRUE(given_back) << udp_before << " UDP sockets before; now " << descriptor_kinds();
  // A server that lost the replaced pair before it moved over would leave
  // bob some 2.5 s of silence (its receiving timeout); a loaded machine's
  // own stalls stay well under the bound.
  EXPECT_LT(longest_ms, 1500);
}

// A kick makes the room join afresh and publish its track again; drops that
// come while that publication is on its way (its add-track request, its
// offer or their answers) must not leave the new track without media.
TEST_F(RoomTest, DropsSoonAfterAKickStillLeaveTheTrackHeard) {
  BobRecovers rooms(*this);
  auto& alice = rooms.alice;
  auto& bob = rooms.bob;
  rooms.bob_track.unmute();
  Speaker bob_speaking(rooms.bob_source);
  const auto bob_subscribed = [&](std::chrono::milliseconds timeout) -> std::optional<event::TrackSubscribed> {
    for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto subscribed = next_of<event::TrackSubscribed>(alice.events, std::max(left, 1ms));
      if (!subscribed) return std::nullopt;
      if (subscribed->participant.identity == "bob") return subscribed;
    }
  };
  ASSERT_TRUE(bob_subscribed(10s));
  // The drop lands once the server knows bob again (its rejoin may still be
  // on its way at the gap's end).
  const auto drop_bob = [&] {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      const auto reply = server_.control("drop bob");
      if (reply == "ok") return true;
      if (reply.rfind("error no participant", 0) != 0) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  struct Case {
    std::chrono::milliseconds first;   // from the kick to the first drop
    std::chrono::milliseconds second;  // from the first drop to a second one, or none
  };
  constexpr Case kCases[] = {{150ms, 0ms},   {200ms, 0ms},   {250ms, 0ms},   {300ms, 0ms},  {400ms, 0ms},
                             {150ms, 100ms}, {200ms, 150ms}, {250ms, 50ms},  {300ms, 200ms}, {400ms, 100ms}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("drop " + std::to_string(c.first.count()) + " ms after the kick, then " +
                 std::to_string(c.second.count()) + " ms");
    ASSERT_EQ(server_.control("kick bob"), "ok");
    std::this_thread::sleep_for(c.first);
    ASSERT_TRUE(drop_bob());
    if (c.second.count() > 0) {
      std::this_thread::sleep_for(c.second);
      ASSERT_TRUE(drop_bob());
    }
    auto subscribed = bob_subscribed(30s);
    ASSERT_TRUE(subscribed) << "alice never got bob's new track; the server lists it as "
                            << listed_track(server_, "bob", rooms.bob_track.sid()).value_or("absent").dump();
    NativeAudioStream stream(subscribed->track, 48000, 1);
    expect_tone(listen(stream, 50, 20));
    ASSERT_TRUE(eventually([&] { return bob.room.connection_state() == ConnectionState::connected; }, 20s));
  }
}

// A mute or unmute made as the signalling drops has no connection to go
// out on (or goes out on the dead one); the resume must tell the server, or
// listeners see the track in its old state.
TEST_F(RoomTest, MuteMadeAsTheSignallingDropsReachesTheServerOnResume) {
  BobRecovers rooms(*this);
  auto& bob = rooms.bob;
  auto& track = rooms.bob_track;
  for (const bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted" : "unmuted");
    ASSERT_EQ(server_.control("drop bob"), "ok");
    muted ? track.mute() : track.unmute();
    ASSERT_TRUE(next_of<event::Reconnected>(bob.events, 20s));
    EXPECT_TRUE(eventually([&] {
      auto listed = listed_track(server_, "bob", track.sid());
      return listed && (*listed)["muted"] == muted;
    })) << "the server still holds the track as it was before the drop";
  }
}

// A publication the server had not answered when the session was lost is
// asked for again in the new session, and its caller gets that one.
TEST_F(RoomTest, PublicationUnansweredAtARejoinCompletesInTheNewSession) {
  auto alice = join("alice", "Alice");
  ASSERT_EQ(server_.control("publish-answers off"), "ok");
  NativeAudioSource source({}, 48000, 1, 100);
  auto track = LocalAudioTrack::create("microphone", source);
  auto published = std::async(std::launch::async, [&] {
    return testing::run(alice.room.local_participant().publish_track(track, {.source = TrackSource::microphone}));
  });
  const auto held = [&] {
    const auto reply = server_.control("list");
    if (reply.rfind("ok ", 0) != 0) return false;
    for (const auto& room : nlohmann::json::parse(reply.substr(3))) {
      for (const auto& p : room["participants"]) {
        if (p["identity"] == "alice" && !p["tracks"].empty()) return true;
      }
    }
    return false;
  };
  // No assertion may leave before the publication ends: its wait would hold the test.
  const bool asked = eventually(held);
  EXPECT_EQ(server_.control("publish-answers on"), "ok");
  EXPECT_EQ(server_.control("kick alice"), "ok");
  const bool answered = asked && published.wait_for(20s) == std::future_status::ready;
  if (!answered) (void)testing::run(alice.room.close());  // ends the wait of the publication
  ASSERT_TRUE(asked) << "the server never got the add-track request";
  ASSERT_TRUE(answered) << "the publication was never asked for again";
  auto info = published.get();
  ASSERT_TRUE(info) << info.error().code << ": " << info.error().message;
  EXPECT_EQ(info->sid, track.sid());
  EXPECT_TRUE(listed_track(server_, "alice", info->sid));
  EXPECT_TRUE(testing::run(alice.room.close()));
}

TEST_F(RoomTest, TokenTheServerRefusesEndsInUnauthorized) {
  auto token = server_.token("room", "mallory", "", "another-secret");
  auto connected = testing::run(Room::connect(server_.url(), token));
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().code, "unauthorized") << connected.error().message;
}

TEST_F(RoomTest, ServerMuteReachesTheLocalTrack) {
  auto alice = join("alice", "Alice");
  NativeAudioSource source({}, 48000, 1, 100);
  auto track = publish(alice.room, source);
  EXPECT_EQ(server_.control("mute alice " + track.sid() + " on").rfind("ok", 0), 0u);
  auto muted = next_of<event::TrackMuted>(alice.events);
  ASSERT_TRUE(muted);
  EXPECT_TRUE(muted->local);
  EXPECT_EQ(muted->publication.sid, track.sid());
  EXPECT_TRUE(track.muted());
  EXPECT_TRUE(alice.room.local_participant().track_publications().at(track.sid()).muted);
  // An unmute asked by the server is not obeyed: the program alone opens its microphone.
  EXPECT_EQ(server_.control("mute alice " + track.sid() + " off").rfind("ok", 0), 0u);
  EXPECT_FALSE(next_of<event::TrackUnmuted>(alice.events, 1s));
  EXPECT_TRUE(track.muted());
  track.unmute();
  auto unmuted = next_of<event::TrackUnmuted>(alice.events);
  ASSERT_TRUE(unmuted);
  EXPECT_TRUE(unmuted->local);
  EXPECT_FALSE(track.muted());
}

TEST_F(RoomTest, UnpublishedByTheServerIsReported) {
  auto alice = join("alice", "Alice");
  NativeAudioSource source({}, 48000, 1, 100);
  auto track = publish(alice.room, source);
  auto sid = track.sid();
  EXPECT_EQ(server_.control("unpublish alice " + sid).rfind("ok", 0), 0u);
  auto unpublished = next_of<event::LocalTrackUnpublished>(alice.events);
  ASSERT_TRUE(unpublished);
  EXPECT_EQ(unpublished->publication.sid, sid);
  EXPECT_FALSE(alice.room.local_participant().track_publications().contains(sid));
}

TEST_F(RoomTest, UnansweredPublicationCanBeAbandoned) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto alice = join("alice", "Alice");
  EXPECT_EQ(server_.control("publish-answers off").rfind("ok", 0), 0u);
  NativeAudioSource source({}, 48000, 1, 100);
  auto track = LocalAudioTrack::create("zorvel-radio", source);
  auto winner = testing::run([&]() -> boost::asio::awaitable<size_t> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1s);
    auto publish = alice.room.local_participant().publish_track(track, {});
    auto wait = timer.async_wait(boost::asio::use_awaitable);
    auto result = co_await (std::move(publish) || std::move(wait));
    co_return result.index();
  }());
  EXPECT_EQ(winner, 1u);
  EXPECT_TRUE(testing::run(alice.room.close()));
}

// Rounds of one client joining, publishing, hearing the other and leaving,
// while the other stays: what a round leaves behind must not pile up (the
// double runs as a process of its own, so this counts the clients alone).
TEST_F(RoomTest, JoinAndLeaveRoundsDoNotPileUpInTheHeap) {
  auto alice = join("alice", "Alice");
  NativeAudioSource source({}, 48000, 1, 250);
  auto track = publish(alice.room, source);
  Speaker speaker(source);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    while (!stop) (void)alice.events.receive_for(100ms);
  });
  auto round = [&] {
    auto bob = join("bob", "Bob");
    NativeAudioSource bob_source({}, 48000, 1, 250);
    auto bob_track = publish(bob.room, bob_source);
    auto subscribed = next_of<event::TrackSubscribed>(bob.events);
    ASSERT_TRUE(subscribed);
    NativeAudioStream stream(subscribed->track, 48000, 1);
    EXPECT_TRUE(stream.next_blocking(2s));
    ASSERT_TRUE(testing::run(bob.room.close()));
  };
  // The least of a second's samples: audio buffers in flight and what a
  // close leaves to libwebrtc's threads (slow on a busy machine) come and go,
  // what piles up stays.
  auto heap = [] {
    std::this_thread::sleep_for(300ms);
    size_t least = testing::live_bytes();
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      least = std::min(least, testing::live_bytes());
    }
    return least;
  };
  for (int i = 0; i < 5; ++i) round();
  const size_t before = heap();
  // ZORVEL_HEAP_ROUNDS runs longer, to measure rather than check.
  const char* asked = std::getenv("ZORVEL_HEAP_ROUNDS");
  const int kRounds = asked ? std::max(1, std::atoi(asked)) : 20;
  for (int i = 0; i < kRounds; ++i) round();
  const size_t after = heap();
  std::printf("heap: %zu KB before, %zu KB after %d rounds\n", before / 1024, after / 1024, kRounds);
  stop = true;
  drain.join();
  EXPECT_LT(after, before + kRounds * 40 * 1024) << "grew by " << (after - before) / kRounds / 1024 << " KB a round";
}

}  // namespace
}  // namespace zorvel::rtc
