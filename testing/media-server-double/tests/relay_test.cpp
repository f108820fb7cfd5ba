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

int subscribed_count(const Participant& publisher) {
  return static_cast<int>(std::count_if(publisher.responses.begin(), publisher.responses.end(), [&](const auto& r) {
    return r.has_track_subscribed() && r.track_subscribed().track_sid() == publisher.track_sid;
  }));
}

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
  // The offer says which section carries the track.
  ASSERT_FALSE(bob.offers.empty());
  EXPECT_EQ(bob.offers.back().mid_to_track_id().size(), 1u);
  EXPECT_EQ(bob.offers.back().mid_to_track_id().at(bob.received().mid), alice.track_sid);
  // Alice is told that someone subscribed.
  EXPECT_EQ(subscribed_count(alice), 1);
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
  alice.signalling().send(leave);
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

  EXPECT_EQ(subscribed_count(alice), 0);  // nobody there yet

  Participant carol(media, "carol");
  carol.join((*server)->port());
  EXPECT_TRUE(pump_until({&alice, &carol}, [&] { return carol.received().sink.loud > 20; }));
  // The publisher hears of its first subscriber, though it came later.
  EXPECT_TRUE(pump_until({&alice}, [&] { return subscribed_count(alice) == 1; }, 5s));
  // Speaker reports carry changes only, so a newcomer is told at once who speaks.
  EXPECT_TRUE(std::any_of(carol.speakers.begin(), carol.speakers.end(),
                          [&](const signal::SpeakerInfo& s) { return s.sid() == alice.sid && s.active(); }));

  Participant dave(media, "dave");
  dave.join((*server)->port());
  EXPECT_TRUE(pump_until({&alice, &dave}, [&] { return dave.received().sink.loud > 20; }));
  EXPECT_EQ(subscribed_count(alice), 1) << "only the first subscription is reported";
}

TEST(DoubleRelay, SpeakerReportsCarryOnlyChanges) {
  auto server = Server::start({.secret = kMediaSecret});
  ASSERT_TRUE(server) << server.error();
  ClientMedia media(std::make_unique<testing::BurstCapturer>(500ms, 700ms));
  Participant alice(media, "alice");
  Participant bob(media, "bob");
  alice.join((*server)->port());
  bob.join((*server)->port());
  alice.publish("alice-microphone");
  auto reports = [&] {
    std::vector<bool> active;
    for (const auto& s : bob.speakers) {
      if (s.sid() == alice.sid) active.push_back(s.active());
    }
    return active;
  };
  // Three spurts: started, stopped, started, stopped, started.
  ASSERT_TRUE(pump_until({&alice, &bob}, [&] { return reports().size() >= 5; }, 15s)) << reports().size();
  const auto active = reports();
  EXPECT_TRUE(active.front());
  for (std::size_t i = 1; i < active.size(); ++i) EXPECT_NE(active[i], active[i - 1]) << "report " << i << " repeats";
}

std::string ice_ufrag(const std::string& sdp) {
  const auto at = sdp.find("a=ice-ufrag:");
  return at == std::string::npos ? "" : sdp.substr(at + 12, sdp.find_first_of("\r\n", at) - at - 12);
}

TEST(DoubleRelay, ResumedSessionGetsWhatChangedMeanwhileInOneFreshOffer) {
  auto server = Server::start({.secret = kMediaSecret});
  ASSERT_TRUE(server) << server.error();
  const auto port = (*server)->port();
  auto participant = [&](const std::string& identity) {
    const auto list = nlohmann::json::parse((*server)->control("list").substr(3));
    for (const auto& p : list[0]["participants"]) {
      if (p["identity"] == identity) return p;
    }
    return nlohmann::json();
  };
  ClientMedia media;
  Participant alice(media, "alice");
  Participant bob(media, "bob");
  ASSERT_TRUE(alice.join(port));
  ASSERT_TRUE(bob.join(port));
  alice.open_data_channel();
  alice.publish("alice-microphone");
  ASSERT_TRUE(pump_until({&alice, &bob}, [&] {
    return bob.received().sink.loud > 20 && alice.data_channel->state() == webrtc::DataChannelInterface::kOpen;
  }));
  // Reliable data packets are numbered; the resume names the last one in.
  for (std::uint32_t sequence : {6u, 7u}) {
    signal::DataPacket packet;
    packet.set_sequence(sequence);
    const std::string bytes = packet.SerializeAsString();
    alice.data_channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), true));
  }
  ASSERT_TRUE(pump_until({&alice, &bob}, [&] { return participant("alice")["last_reliable_sequence"] == 7; }, 5s));
  const std::string old_ufrag = ice_ufrag(alice.offers.back().sdp());

  ASSERT_EQ((*server)->control("drop alice"), "ok");
  ASSERT_TRUE(alice.signalling().wait_end());
  // While alice is away, bob publishes: her subscriber connection changes.
  bob.publish("bob-microphone");
  ASSERT_TRUE(pump_until({&bob}, [&] {
    const auto receiving = participant("alice")["receiving"];
    return std::find(receiving.begin(), receiving.end(), bob.track_sid) != receiving.end();
  }));

  const auto offers_before = alice.offers.size();
  const auto first = alice.resume(port);
  ASSERT_TRUE(first && first->has_reconnect());
  EXPECT_EQ(first->reconnect().last_message_seq(), 7u);
  EXPECT_EQ(first->reconnect().server_info().version(), "1.0.0");
  ASSERT_TRUE(pump_until({&alice, &bob}, [&] { return alice.received().sink.loud > 20; }))
      << "alice does not hear bob after the resume";
  // One fresh offer, restarting ICE; none made for the connection that was lost.
  ASSERT_GT(alice.offers.size(), offers_before);
  for (auto i = offers_before; i < alice.offers.size(); ++i) {
    EXPECT_NE(ice_ufrag(alice.offers[i].sdp()), old_ufrag) << "offer " << i << " is stale";
  }
  EXPECT_EQ(alice.offers.size(), offers_before + 1);
}

}  // namespace
}  // namespace zorvel::media_double
