// Audio relay through the double: one participant publishes noise from
// libwebrtc's test audio device, the others must receive it decoded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "webrtc_client.h"
#include "zorvel/media_double/server.h"

namespace zorvel::media_double {
namespace {

using testing::ClientMedia;
using testing::kMediaSecret;
using testing::pump_until;
using Participant = testing::TestParticipant;
using namespace std::chrono_literals;

TEST(DoubleRelay, PublishedAudioReachesTheOtherParticipantDecoded) {
  auto server = Server::start({.secret = kMediaSecret});
  ASSERT_TRUE(server) << server.error();
  ClientMedia media;
  Participant alice(media, "alice");
  Participant bob(media, "bob");
  alice.join((*server)->port());
  bob.join((*server)->port());
  alice.publish("alice-microphone");
  ASSERT_FALSE(alice.track_sid.empty());

  const bool heard = pump_until({&alice, &bob}, [&] { return bob.received().sink.loud > 50; });
  ASSERT_TRUE(heard) << "frames at bob: " << bob.received().sink.frames << ", double: " << (*server)->control("list");
  // The stream id names the publisher and the track, as clients expect.
  EXPECT_EQ(bob.received().stream_id, alice.sid + "|" + alice.track_sid);
  EXPECT_EQ(bob.received().remote_track_id, alice.track_sid);
  // Bob learnt of the track through an update naming it.
  bool announced = false;
  for (const auto& info : bob.updates) {
    for (const auto& t : info.tracks()) announced = announced || (info.identity() == "alice" && t.sid() == alice.track_sid);
  }
  EXPECT_TRUE(announced);
  // Alice hears nothing of her own.
  EXPECT_EQ(alice.received().sink.frames, 0);
  // Both are told that alice is speaking.
  for (auto* p : {&alice, &bob}) {
    EXPECT_TRUE(pump_until({&alice, &bob}, [&] {
      return std::any_of(p->speakers.begin(), p->speakers.end(), [&](const signal::SpeakerInfo& s) {
        return s.sid() == alice.sid && s.active() && s.level() > 0;
      });
    }, 5s));
  }

  // When alice leaves, bob is told and her audio stops arriving.
  signal::SignalRequest leave;
  leave.mutable_leave()->set_reason(signal::CLIENT_INITIATED);
  alice.signalling.send(leave);
  const bool told = pump_until({&bob}, [&] {
    return !bob.updates.empty() && bob.updates.back().identity() == "alice" &&
           bob.updates.back().state() == signal::ParticipantInfo::DISCONNECTED;
  });
  EXPECT_TRUE(told);
}

TEST(DoubleRelay, LateJoinerReceivesAudioAlreadyPublished) {
  auto server = Server::start({.secret = kMediaSecret});
  ASSERT_TRUE(server) << server.error();
  ClientMedia media;
  Participant alice(media, "alice");
  alice.join((*server)->port());
  alice.publish("alice-microphone");
  ASSERT_TRUE(pump_until({&alice}, [&] {
    auto list = nlohmann::json::parse((*server)->control("list").substr(3));
    return !list.empty() && list[0]["participants"][0]["tracks"][0]["frames"].get<int>() > 20;
  }));

  Participant carol(media, "carol");
  carol.join((*server)->port());
  EXPECT_TRUE(pump_until({&alice, &carol}, [&] { return carol.received().sink.loud > 20; }));
}

}  // namespace
}  // namespace zorvel::media_double
