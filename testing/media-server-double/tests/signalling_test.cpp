// The double's server side of the signalling protocol, driven by a bare
// WebSocket client written here from the protocol.
#include <algorithm>
#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "raw_client.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"

namespace zorvel::media_double {
namespace {

using testing::http_get;
using testing::RawClient;
using namespace std::chrono_literals;
using Case = signal::SignalResponse::MessageCase;

constexpr const char* kSecret = "double-test-secret";

std::string token(const std::string& identity, const std::string& room = "room-a", std::string name = "") {
  TokenClaims claims;
  claims.room = room;
  claims.identity = identity;
  claims.name = name.empty() ? identity + " name" : name;
  return make_token(claims, kSecret);
}

std::string rtc_target(const std::string& token, const std::string& extra = "") {
  return "/rtc?access_token=" + token + "&auto_subscribe=1&sdk=cpp&version=0.1.0&protocol=12" + extra;
}

class DoubleSignalling : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.secret = kSecret;
    options.ping_interval_s = 2;
    options.ping_timeout_s = 7;
    options.resume_window = 3s;
    auto started = Server::start(options);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  // Joins and returns the join response.
  signal::JoinResponse join(RawClient& client, const std::string& identity, const std::string& room = "room-a") {
    EXPECT_EQ(client.connect(server->port(), rtc_target(token(identity, room))), 101);
    auto r = client.expect(Case::kJoin);
    EXPECT_TRUE(r) << identity << " got no join response";
    return r ? r->join() : signal::JoinResponse{};
  }

  nlohmann::json participant(const std::string& identity) {
    const std::string reply = server->control("list");
    EXPECT_TRUE(reply.starts_with("ok ")) << reply;
    for (auto& room : nlohmann::json::parse(reply.substr(3))) {
      for (auto& p : room["participants"]) {
        if (p["identity"] == identity) return p;
      }
    }
    return nullptr;
  }

  static signal::SignalRequest ping_request(std::int64_t timestamp) {
    signal::SignalRequest r;
    r.mutable_ping_req()->set_timestamp(timestamp);
    return r;
  }

  static bool answers_ping(RawClient& client, std::int64_t timestamp, std::chrono::milliseconds limit = 3s) {
    client.send(ping_request(timestamp));
    auto r = client.expect(Case::kPongResp, limit);
    return r && r->pong_resp().last_ping_timestamp() == timestamp;
  }

  std::unique_ptr<Server> server;
};

TEST_F(DoubleSignalling, JoinDescribesRoomParticipantAndKeepAlive) {
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  RawClient alice;
  const auto before = now_ms();
  const auto join = this->join(alice, "alice");
  EXPECT_EQ(join.room().name(), "room-a");
  EXPECT_TRUE(join.room().sid().starts_with("RM_"));
  EXPECT_GE(join.room().creation_time_ms(), before);
  EXPECT_LE(join.room().creation_time_ms(), now_ms());
  EXPECT_EQ(join.room().creation_time(), join.room().creation_time_ms() / 1000);
  EXPECT_EQ(join.server_info().version(), join.server_version());
  EXPECT_EQ(join.server_info().protocol(), 12);  // the client's, which the double speaks
  EXPECT_FALSE(join.server_info().node_id().empty());
  EXPECT_EQ(join.participant().identity(), "alice");
  EXPECT_EQ(join.participant().name(), "alice name");
  EXPECT_TRUE(join.participant().sid().starts_with("PA_"));
  EXPECT_TRUE(join.participant().permission().can_publish());
  EXPECT_EQ(join.other_participants_size(), 0);
  EXPECT_EQ(join.ping_interval(), 2);
  EXPECT_EQ(join.ping_timeout(), 7);
  EXPECT_TRUE(join.subscriber_primary());

  // The subscriber connection is offered at once, with a data section to connect.
  auto offer = alice.expect(Case::kOffer);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->offer().type(), "offer");
  EXPECT_NE(offer->offer().sdp().find("m=application"), std::string::npos);
}

TEST_F(DoubleSignalling, BothPingFormsAreAnswered) {
  RawClient alice;
  join(alice, "alice");
  signal::SignalRequest legacy;
  legacy.set_ping(1234);
  alice.send(legacy);
  auto pong = alice.expect(Case::kPong);
  ASSERT_TRUE(pong);
  EXPECT_GT(pong->pong(), 0);

  EXPECT_TRUE(answers_ping(alice, 98765));
}

TEST_F(DoubleSignalling, TokenIsAcceptedAsBearerHeader) {
  RawClient alice;
  ASSERT_EQ(alice.connect(server->port(), "/rtc?auto_subscribe=1&protocol=12", token("alice")), 101);
  EXPECT_TRUE(alice.expect(Case::kJoin));
}

TEST_F(DoubleSignalling, RefusedTokensGet401) {
  TokenClaims expired{.room = "room-a", .identity = "alice", .expires_at = std::time(nullptr) - 10};
  TokenClaims no_identity{.room = "room-a", .identity = ""};
  std::string unsigned_token = token("alice");
  unsigned_token = unsigned_token.substr(0, unsigned_token.rfind('.') + 1);
  const struct {
    const char* what;
    std::string target;
  } cases[] = {
      {"no token", "/rtc?auto_subscribe=1"},
      {"other secret", rtc_target(make_token({.room = "room-a", .identity = "alice"}, "another-secret"))},
      {"expired", rtc_target(make_token(expired, kSecret))},
      {"no identity", rtc_target(make_token(no_identity, kSecret))},
      {"no signature", rtc_target(unsigned_token)},
      {"garbage", rtc_target("not-a-token")},
  };
  for (const auto& c : cases) {
    RawClient client;
    EXPECT_EQ(client.connect(server->port(), c.target), 401) << c.what;
  }
}

TEST_F(DoubleSignalling, HttpRoutes) {
  const struct {
    std::string target;
    int status;
  } cases[] = {
      {"/rtc/v1/validate?access_token=" + token("alice"), 404},
      {"/rtc/v1?access_token=" + token("alice"), 404},
      {"/rtc/validate?access_token=" + token("alice"), 200},
      {"/rtc/validate?access_token=bad", 401},
      {"/rtc?access_token=" + token("alice"), 400},  // not an upgrade
      {"/elsewhere", 404},
  };
  for (const auto& c : cases) {
    const auto reply = http_get(server->port(), c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    // Browsers fall back from the v1 routes only when the 404 carries CORS headers.
    EXPECT_EQ(reply.allow_origin, "*") << c.target;
  }
}

TEST_F(DoubleSignalling, BadFramesCloseOnlyThatConnection) {
  signal::SignalRequest add;
  add.mutable_add_track()->set_cid("microphone-cid");
  add.mutable_add_track()->set_name("microphone");
  const std::string whole = add.SerializeAsString();
  const struct {
    const char* what;
    std::string bytes;
    bool binary;
    int close_code;
  } cases[] = {
      {"text frame", "{\"ping\": 1}", false, 1003},
      {"truncated", whole.substr(0, whole.size() - 3), true, 1007},
      {"garbage", std::string("\xff\xff\xff\xff\xff", 5), true, 1007},
      {"empty", "", true, 1003},
      {"unknown field", std::string("\xa8\x06\x01", 3), true, 1003},  // field 101, varint 1
  };
  RawClient bystander;
  join(bystander, "bystander");
  for (const auto& c : cases) {
    RawClient client;
    join(client, "sender");
    client.send_bytes(c.bytes, c.binary);
    EXPECT_TRUE(client.wait_end()) << c.what;
    EXPECT_EQ(client.close_code(), c.close_code) << c.what;
    EXPECT_TRUE(answers_ping(bystander, 7)) << "after " << c.what;
  }
  RawClient later;
  join(later, "later");
  EXPECT_TRUE(answers_ping(later, 8));
}

TEST_F(DoubleSignalling, RequestsTheDoubleDoesNotActOnAreSkipped) {
  RawClient alice;
  join(alice, "alice");
  // sync_state (12) and track_setting (7), each an empty message.
  alice.send_bytes(std::string("\x62\x00", 2), true);
  alice.send_bytes(std::string("\x3a\x00", 2), true);
  EXPECT_TRUE(answers_ping(alice, 11));
  EXPECT_FALSE(alice.ended());
}

TEST_F(DoubleSignalling, ParticipantsSeeEachOtherJoinAndLeave) {
  RawClient alice;
  const auto alice_join = join(alice, "alice");
  RawClient bob;
  const auto bob_join = join(bob, "bob");
  ASSERT_EQ(bob_join.other_participants_size(), 1);
  EXPECT_EQ(bob_join.other_participants(0).identity(), "alice");

  auto joined = alice.expect(Case::kUpdate);
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->update().participants_size(), 1);
  EXPECT_EQ(joined->update().participants(0).identity(), "bob");
  EXPECT_EQ(joined->update().participants(0).state(), signal::ParticipantInfo::ACTIVE);

  signal::SignalRequest leave;
  leave.mutable_leave()->set_reason(signal::CLIENT_INITIATED);
  bob.send(leave);
  auto left = alice.expect(Case::kUpdate);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->update().participants(0).identity(), "bob");
  EXPECT_EQ(left->update().participants(0).state(), signal::ParticipantInfo::DISCONNECTED);
  // Clients drop updates that do not raise the version.
  EXPECT_GT(left->update().participants(0).version(), joined->update().participants(0).version());
  EXPECT_TRUE(bob.wait_end());
  EXPECT_TRUE(participant("bob").is_null());

  // Rooms are separate.
  RawClient carol;
  EXPECT_EQ(join(carol, "carol", "room-b").other_participants_size(), 0);
}

TEST_F(DoubleSignalling, AddTrackIsAnsweredWithTheClientsCid) {
  RawClient alice;
  join(alice, "alice");
  signal::SignalRequest add;
  auto* track = add.mutable_add_track();
  track->set_cid("local-track-1");
  track->set_name("microphone");
  track->set_type(signal::AUDIO);
  track->set_source(signal::MICROPHONE);
  track->set_muted(true);
  alice.send(add);
  auto published = alice.expect(Case::kTrackPublished);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->track_published().cid(), "local-track-1");
  const auto& info = published->track_published().track();
  EXPECT_TRUE(info.sid().starts_with("TR_"));
  EXPECT_EQ(info.name(), "microphone");
  EXPECT_EQ(info.source(), signal::MICROPHONE);
  EXPECT_TRUE(info.muted());

  // Asking again for the same cid gives the same track.
  alice.send(add);
  auto again = alice.expect(Case::kTrackPublished);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->track_published().track().sid(), info.sid());

  // The server may mute it.
  EXPECT_EQ(server->control("mute alice " + info.sid()), "ok 1");
  auto mute = alice.expect(Case::kMute);
  ASSERT_TRUE(mute);
  EXPECT_EQ(mute->mute().sid(), info.sid());
  EXPECT_TRUE(mute->mute().muted());

  // And unpublish it.
  EXPECT_EQ(server->control("unpublish alice *"), "ok 1");
  auto unpublished = alice.expect(Case::kTrackUnpublished);
  ASSERT_TRUE(unpublished);
  EXPECT_EQ(unpublished->track_unpublished().track_sid(), info.sid());
}

TEST_F(DoubleSignalling, AddTrackKeepsAudioFeatures) {
  using F = signal::AudioTrackFeature;
  const struct {
    const char* what;
    bool stereo;
    bool disable_dtx;
    std::vector<F> features;
    std::vector<F> kept;
  } cases[] = {
      {"stereo flag", true, false, {}, {signal::TF_STEREO}},
      {"stereo feature", false, false, {signal::TF_STEREO, signal::TF_ECHO_CANCELLATION},
       {signal::TF_STEREO, signal::TF_ECHO_CANCELLATION}},
      {"no-DTX both ways", false, true, {signal::TF_NO_DTX}, {signal::TF_NO_DTX}},
      {"no-DTX feature", false, false, {signal::TF_NO_DTX, signal::TF_NOISE_SUPPRESSION},
       {signal::TF_NO_DTX, signal::TF_NOISE_SUPPRESSION}},
      {"mono with processing", false, false, {signal::TF_AUTO_GAIN_CONTROL}, {signal::TF_AUTO_GAIN_CONTROL}},
  };
  RawClient alice;
  join(alice, "alice");
  int n = 0;
  for (const auto& c : cases) {
    signal::SignalRequest add;
    auto* track = add.mutable_add_track();
    track->set_cid("cid-" + std::to_string(++n));
    track->set_stereo(c.stereo);
    track->set_disable_dtx(c.disable_dtx);
    for (auto f : c.features) track->add_audio_features(f);
    alice.send(add);
    auto published = alice.expect(Case::kTrackPublished);
    ASSERT_TRUE(published) << c.what;
    const auto& info = published->track_published().track();
    const bool stereo = std::ranges::find(c.kept, signal::TF_STEREO) != c.kept.end();
    const bool no_dtx = std::ranges::find(c.kept, signal::TF_NO_DTX) != c.kept.end();
    EXPECT_EQ(info.stereo(), stereo) << c.what;
    EXPECT_EQ(info.disable_dtx(), no_dtx) << c.what;
    std::vector<F> kept;
    for (int f : info.audio_features()) kept.push_back(F(f));
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST_F(DoubleSignalling, ListingNamesEachTracksNameSourceAndDtx) {
  const struct {
    const char* name;
    signal::TrackSource source;
    bool disable_dtx;
    bool no_dtx_feature;
    const char* listed_source;
    bool listed_dtx;
  } cases[] = {
      {"zorvel-radio", signal::MICROPHONE, true, false, "MICROPHONE", false},
      {"microphone", signal::MICROPHONE, false, false, "MICROPHONE", true},
      {"by feature", signal::SCREEN_SHARE_AUDIO, false, true, "SCREEN_SHARE_AUDIO", false},
      {"", signal::UNKNOWN, false, false, "UNKNOWN", true},
  };
  RawClient alice;
  join(alice, "alice");
  int n = 0;
  for (const auto& c : cases) {
    signal::SignalRequest add;
    auto* track = add.mutable_add_track();
    track->set_cid("cid-" + std::to_string(++n));
    track->set_name(c.name);
    track->set_type(signal::AUDIO);
    track->set_source(c.source);
    track->set_disable_dtx(c.disable_dtx);
    if (c.no_dtx_feature) track->add_audio_features(signal::TF_NO_DTX);
    alice.send(add);
    ASSERT_TRUE(alice.expect(Case::kTrackPublished)) << c.name;
  }
  const auto tracks = participant("alice")["tracks"];
  ASSERT_EQ(tracks.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(tracks[i]["name"], cases[i].name);
    EXPECT_EQ(tracks[i]["source"], cases[i].listed_source);
    EXPECT_EQ(tracks[i]["dtx"], cases[i].listed_dtx);
  }
}

TEST_F(DoubleSignalling, PublicationCanBeLeftUnanswered) {
  ASSERT_EQ(server->control("publish-answers off"), "ok");
  RawClient alice;
  join(alice, "alice");
  signal::SignalRequest add;
  add.mutable_add_track()->set_cid("c1");
  alice.send(add);
  EXPECT_FALSE(alice.expect(Case::kTrackPublished, 500ms));
  EXPECT_TRUE(answers_ping(alice, 3));
}

TEST_F(DoubleSignalling, PingsCanBeLeftUnanswered) {
  const struct {
    std::vector<const char*> commands;
    bool alice, bob;
  } cases[] = {
      {{"pings off alice"}, false, true},
      {{"pings off alice", "pings on alice"}, true, true},
      {{"pings off alice", "pings on"}, true, true},  // on for everyone undoes one's off
      {{"pings off"}, false, false},
      {{"pings off", "pings on alice"}, true, false},
  };
  RawClient alice;
  join(alice, "alice");
  RawClient bob;
  join(bob, "bob");
  std::int64_t n = 0;
  for (const auto& c : cases) {
    std::string what;
    for (const char* command : c.commands) {
      ASSERT_EQ(server->control(command), "ok") << command;
      what += std::string(command) + "; ";
    }
    EXPECT_EQ(answers_ping(alice, ++n, c.alice ? 3000ms : 500ms), c.alice) << what;
    EXPECT_EQ(answers_ping(bob, ++n, c.bob ? 3000ms : 500ms), c.bob) << what;
    ASSERT_EQ(server->control("pings on"), "ok");
  }
  // A newcomer starts as everyone was told.
  ASSERT_EQ(server->control("pings off"), "ok");
  RawClient carol;
  join(carol, "carol");
  EXPECT_FALSE(answers_ping(carol, ++n, 500ms));
}

TEST_F(DoubleSignalling, DelayHoldsResponsesBack) {
  RawClient alice;
  join(alice, "alice");
  ASSERT_EQ(server->control("delay 400 alice"), "ok");
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(answers_ping(alice, 5));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
}

TEST_F(DoubleSignalling, DroppedSignallingResumesTheSession) {
  RawClient alice;
  const auto sid = join(alice, "alice").participant().sid();
  ASSERT_EQ(server->control("drop alice"), "ok");
  EXPECT_TRUE(alice.wait_end());
  EXPECT_EQ(alice.close_code(), 0);  // no close frame: the connection just ends
  EXPECT_FALSE(participant("alice").is_null());  // kept for a resume

  RawClient again;
  ASSERT_EQ(again.connect(server->port(), rtc_target(token("alice"), "&reconnect=1&sid=" + sid)), 101);
  // The reconnect response comes first and says who answers.
  auto reconnect = again.read();
  ASSERT_TRUE(reconnect && reconnect->has_reconnect());
  EXPECT_EQ(reconnect->reconnect().server_info().protocol(), 12);
  EXPECT_EQ(reconnect->reconnect().last_message_seq(), 0u);  // no data packets came
  // The subscriber connection restarts ICE.
  auto offer = again.expect(Case::kOffer);
  ASSERT_TRUE(offer);
  EXPECT_TRUE(answers_ping(again, 9));
  EXPECT_EQ(participant("alice")["sid"], sid);
}

// A server that takes each resume and breaks it again: the resumed
// connection ends without a close frame once 200 bytes went out on it, while
// the session stays for the next resume; joins are left alone.
TEST_F(DoubleSignalling, ResumeDropBreaksEachResumedConnection) {
  ASSERT_EQ(server->control("resume-drop 200"), "ok");
  RawClient alice;
  const auto sid = join(alice, "alice").participant().sid();
  EXPECT_TRUE(answers_ping(alice, 3));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(server->control("drop alice"), "ok");
    RawClient again;
    ASSERT_EQ(again.connect(server->port(), rtc_target(token("alice"), "&reconnect=1&sid=" + sid)), 101);
    auto reconnect = again.read();
    ASSERT_TRUE(reconnect && reconnect->has_reconnect());
    EXPECT_TRUE(again.wait_end());
    EXPECT_EQ(again.close_code(), 0);
    EXPECT_EQ(participant("alice")["sid"], sid);
  }
  ASSERT_EQ(server->control("resume-drop off"), "ok");
  ASSERT_EQ(server->control("drop alice"), "ok");
  RawClient last;
  ASSERT_EQ(last.connect(server->port(), rtc_target(token("alice"), "&reconnect=1&sid=" + sid)), 101);
  ASSERT_TRUE(last.expect(Case::kReconnect));
  EXPECT_TRUE(answers_ping(last, 9));
}

TEST_F(DoubleSignalling, ResumeOfAGoneSessionAsksForAFullRejoin) {
  RawClient alice;
  const auto sid = join(alice, "alice").participant().sid();
  ASSERT_EQ(server->control("kick alice"), "ok");
  EXPECT_TRUE(alice.wait_end());
  EXPECT_TRUE(participant("alice").is_null());

  RawClient again;
  ASSERT_EQ(again.connect(server->port(), rtc_target(token("alice"), "&reconnect=1&sid=" + sid)), 101);
  auto leave = again.expect(Case::kLeave);
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->leave().action(), signal::LeaveRequest::RECONNECT);
  EXPECT_TRUE(again.wait_end());

  // A resume naming another participant's session is refused the same way.
  RawClient bob;
  const auto bob_sid = join(bob, "bob").participant().sid();
  RawClient mallory;
  ASSERT_EQ(mallory.connect(server->port(), rtc_target(token("mallory"), "&reconnect=1&sid=" + bob_sid)), 101);
  EXPECT_TRUE(mallory.expect(Case::kLeave));
  EXPECT_TRUE(answers_ping(bob, 4));
}

TEST_F(DoubleSignalling, UnresumedSessionIsRemovedAfterTheWindow) {
  RawClient watcher;
  join(watcher, "watcher");
  RawClient alice;
  join(alice, "alice");
  ASSERT_EQ(server->control("drop alice"), "ok");
  // The resume window is 3 s here.
  bool removed = false;
  for (int i = 0; i < 3 && !removed; ++i) {
    auto update = watcher.expect(Case::kUpdate, 5s);
    removed = update && update->update().participants(0).identity() == "alice" &&
              update->update().participants(0).state() == signal::ParticipantInfo::DISCONNECTED;
  }
  EXPECT_TRUE(removed);
}

TEST_F(DoubleSignalling, ServerLeaveRequests) {
  const struct {
    const char* how;
    signal::LeaveRequest::Action action;
    bool session_kept;
  } cases[] = {
      {"disconnect", signal::LeaveRequest::DISCONNECT, false},
      {"resume", signal::LeaveRequest::RESUME, true},
      {"reconnect", signal::LeaveRequest::RECONNECT, false},
  };
  for (const auto& c : cases) {
    RawClient alice;
    join(alice, "alice");
    ASSERT_EQ(server->control(std::string("leave alice ") + c.how), "ok");
    auto leave = alice.expect(Case::kLeave);
    ASSERT_TRUE(leave) << c.how;
    EXPECT_EQ(leave->leave().action(), c.action) << c.how;
    // Asked to resume, the client still has its connection for a moment, so
    // it reads the leave before it sees the connection end.
    if (c.action == signal::LeaveRequest::RESUME) {
      EXPECT_TRUE(answers_ping(alice, 21)) << c.how;
    }
    EXPECT_TRUE(alice.wait_end()) << c.how;
    EXPECT_EQ(participant("alice").is_null(), !c.session_kept) << c.how;
    server->control("kick alice");
  }
}

TEST_F(DoubleSignalling, SecondJoinOfAnIdentityReplacesTheFirst) {
  RawClient first;
  join(first, "alice");
  RawClient second;
  join(second, "alice");
  auto leave = first.expect(Case::kLeave);
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->leave().reason(), signal::DUPLICATE_IDENTITY);
  EXPECT_TRUE(first.wait_end());
  EXPECT_TRUE(answers_ping(second, 6));
}

TEST_F(DoubleSignalling, ControlCommandsReportMistakes) {
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"", "error empty command"},
      {"frobnicate", "error unknown command frobnicate"},
      {"drop", "error drop needs an identity"},
      {"drop nobody", "error no participant nobody"},
      {"pings maybe", "error pings takes on or off"},
      {"delay -5", "error delay takes 0..600000 milliseconds"},
      {"delay 12x", "error delay takes 0..600000 milliseconds"},
      {"publish-answers", "error publish-answers takes on or off"},
      {"publish-delay", "error publish-delay takes 0..600000 milliseconds"},
      {"publish-delay -1", "error publish-delay takes 0..600000 milliseconds"},
      {"resume-drop 0", "error resume-drop takes 1..600000 bytes or off"},
      {"resume-drop lots", "error resume-drop takes 1..600000 bytes or off"},
  };
  for (const auto& c : cases) EXPECT_EQ(server->control(c.line), c.reply) << c.line;
}

}  // namespace
}  // namespace zorvel::media_double

namespace zorvel::media_double {
namespace {

TEST(DoubleKeepAlive, SilentConnectionIsClosedAfterThePingTimeout) {
  Options options;
  options.secret = kSecret;
  options.ping_interval_s = 1;
  options.ping_timeout_s = 1;
  auto server = Server::start(options);
  ASSERT_TRUE(server) << server.error();
  RawClient pinging;
  ASSERT_EQ(pinging.connect((*server)->port(), rtc_target(token("pinging"))), 101);
  RawClient silent;
  ASSERT_EQ(silent.connect((*server)->port(), rtc_target(token("silent"))), 101);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  std::int64_t n = 0;
  while (!silent.ended() && std::chrono::steady_clock::now() < deadline) {
    signal::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(++n);
    pinging.send(ping);
    pinging.read(100ms);
    silent.read(100ms);
  }
  EXPECT_TRUE(silent.ended());
  EXPECT_FALSE(pinging.ended());
}

}  // namespace
}  // namespace zorvel::media_double
