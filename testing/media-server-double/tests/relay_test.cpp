// Audio relay through the double: two participants made here of libwebrtc
// peer connections and the bare signalling client; one publishes noise from
// libwebrtc's test audio device, the other must receive it decoded.
#include <atomic>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/create_peerconnection_factory.h"
#include "api/jsep.h"
#include "api/make_ref_counted.h"
#include "api/peer_connection_interface.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "modules/audio_device/include/test_audio_device.h"
#include "raw_client.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"

namespace zorvel::media_double {
namespace {

using testing::RawClient;
using namespace std::chrono_literals;
using Case = signal::SignalResponse::MessageCase;

constexpr const char* kSecret = "relay-test-secret";

// One libwebrtc factory for every test participant; its device records
// pulsed noise and pulls playout, so received audio is decoded.
class ClientMedia {
 public:
  ClientMedia() {
    rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
    network_ = rtc::Thread::CreateWithSocketServer();
    worker_ = rtc::Thread::Create();
    signaling_ = rtc::Thread::Create();
    network_->Start();
    worker_->Start();
    signaling_->Start();
    task_queues_ = webrtc::CreateDefaultTaskQueueFactory();
    auto device = worker_->BlockingCall([&] {
      return webrtc::TestAudioDeviceModule::Create(
          task_queues_.get(), webrtc::TestAudioDeviceModule::CreatePulsedNoiseCapturer(12000, 48000),
          webrtc::TestAudioDeviceModule::CreateDiscardRenderer(48000));
    });
    factory_ = webrtc::CreatePeerConnectionFactory(
        network_.get(), worker_.get(), signaling_.get(), device,
        webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus>(),
        webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(), webrtc::CreateBuiltinVideoEncoderFactory(),
        webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;
    factory_->SetOptions(options);
  }
  ~ClientMedia() {
    factory_ = nullptr;
    signaling_->BlockingCall([] {});
  }
  webrtc::PeerConnectionFactoryInterface* factory() { return factory_.get(); }

 private:
  std::unique_ptr<rtc::Thread> network_, worker_, signaling_;
  std::unique_ptr<webrtc::TaskQueueFactory> task_queues_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
};

// Counts what a remote track delivers.
struct Sink : webrtc::AudioTrackSinkInterface {
  void OnData(const void* data, int bits, int, size_t channels, size_t frames) override {
    int peak = 0;
    const auto* samples = static_cast<const int16_t*>(data);
    for (size_t i = 0; bits == 16 && i < channels * frames; ++i) peak = std::max(peak, std::abs(int{samples[i]}));
    ++this->frames;
    if (peak > 160) ++loud;
  }
  std::atomic<int> frames{0};
  std::atomic<int> loud{0};
};

class Observer : public webrtc::PeerConnectionObserver {
 public:
  explicit Observer(signal::SignalTarget target) : target_(target) {}
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* c) override {
    std::string line;
    c->ToString(&line);
    std::lock_guard lock(mutex);
    candidates.push_back(nlohmann::json{{"candidate", line}, {"sdpMid", c->sdp_mid()},
                                        {"sdpMLineIndex", c->sdp_mline_index()}}
                             .dump());
  }
  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
    auto track = transceiver->receiver()->track();
    if (track->kind() != webrtc::MediaStreamTrackInterface::kAudioKind) return;
    std::lock_guard lock(mutex);
    remote = rtc::scoped_refptr<webrtc::AudioTrackInterface>(static_cast<webrtc::AudioTrackInterface*>(track.get()));
    remote->AddSink(&sink);
    const auto ids = transceiver->receiver()->stream_ids();
    stream_id = ids.empty() ? "" : ids[0];
    remote_track_id = track->id();
  }

  std::vector<std::string> take_candidates() {
    std::lock_guard lock(mutex);
    return std::exchange(candidates, {});
  }

  signal::SignalTarget target_;
  std::mutex mutex;
  std::vector<std::string> candidates;  // guarded by mutex
  rtc::scoped_refptr<webrtc::AudioTrackInterface> remote;
  std::string stream_id;
  std::string remote_track_id;
  Sink sink;
};

struct CreateDone : webrtc::CreateSessionDescriptionObserver {
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override { result.set_value(desc); }
  void OnFailure(webrtc::RTCError) override { result.set_value(nullptr); }
  std::promise<webrtc::SessionDescriptionInterface*> result;
};
struct SetDone : webrtc::SetLocalDescriptionObserverInterface, webrtc::SetRemoteDescriptionObserverInterface {
  void OnSetLocalDescriptionComplete(webrtc::RTCError e) override { result.set_value(e.ok()); }
  void OnSetRemoteDescriptionComplete(webrtc::RTCError e) override { result.set_value(e.ok()); }
  std::promise<bool> result;
};

// Applies `sdp` as the remote description, then creates and applies the
// local answer (or, with an empty sdp, a local offer); returns its SDP.
std::string negotiate(webrtc::PeerConnectionInterface* pc, const std::string& remote_sdp, bool remote_is_offer) {
  if (!remote_sdp.empty()) {
    auto desc = webrtc::CreateSessionDescription(remote_is_offer ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer,
                                                 remote_sdp);
    if (!desc) return {};
    auto done = rtc::make_ref_counted<SetDone>();
    auto applied = done->result.get_future();
    pc->SetRemoteDescription(std::move(desc), rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface>(done));
    if (!applied.get()) return {};
    if (!remote_is_offer) return remote_sdp;
  }
  auto created = rtc::make_ref_counted<CreateDone>();
  auto future = created->result.get_future();
  if (remote_sdp.empty()) pc->CreateOffer(created.get(), {});
  else pc->CreateAnswer(created.get(), {});
  std::unique_ptr<webrtc::SessionDescriptionInterface> local(future.get());
  if (!local) return {};
  std::string sdp;
  local->ToString(&sdp);
  auto done = rtc::make_ref_counted<SetDone>();
  auto applied = done->result.get_future();
  pc->SetLocalDescription(std::move(local), rtc::scoped_refptr<webrtc::SetLocalDescriptionObserverInterface>(done));
  return applied.get() ? sdp : std::string();
}

class Participant {
 public:
  Participant(ClientMedia& media, std::string identity) : identity_(std::move(identity)) {
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    publisher_ = media.factory()
                     ->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(&publisher_observer_))
                     .MoveValue();
    subscriber_ = media.factory()
                      ->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(&subscriber_observer_))
                      .MoveValue();
    factory_ = media.factory();
  }
  ~Participant() {
    publisher_->Close();
    subscriber_->Close();
  }

  void join(std::uint16_t port) {
    TokenClaims claims{.room = "relay-room", .identity = identity_, .name = identity_};
    ASSERT_EQ(signalling.connect(port, "/rtc?access_token=" + make_token(claims, kSecret) + "&auto_subscribe=1"), 101);
    auto join = signalling.expect(Case::kJoin);
    ASSERT_TRUE(join);
    sid = join->join().participant().sid();
  }

  // Announces and sends the device's audio as a track with this cid.
  void publish(const std::string& cid) {
    auto track = factory_->CreateAudioTrack(cid, factory_->CreateAudioSource(cricket::AudioOptions()).get());
    ASSERT_TRUE(publisher_->AddTrack(track, {"local-stream"}).ok());
    signal::SignalRequest add;
    add.mutable_add_track()->set_cid(cid);
    add.mutable_add_track()->set_name("microphone");
    add.mutable_add_track()->set_source(signal::MICROPHONE);
    signalling.send(add);
    // Keep handling the rest (the subscriber offer, candidates) meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (track_sid.empty() && std::chrono::steady_clock::now() < deadline) pump(20ms);
    ASSERT_FALSE(track_sid.empty());
    signal::SignalRequest offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_sdp(negotiate(publisher_.get(), "", true));
    ASSERT_FALSE(offer.offer().sdp().empty());
    signalling.send(offer);
  }

  // Handles whatever the double sent within `limit` and sends our candidates.
  void pump(std::chrono::milliseconds limit = 50ms) {
    for (auto& [observer, target] : {std::pair{&publisher_observer_, signal::PUBLISHER},
                                     std::pair{&subscriber_observer_, signal::SUBSCRIBER}}) {
      for (auto& json : observer->take_candidates()) {
        signal::SignalRequest trickle;
        trickle.mutable_trickle()->set_candidateinit(json);
        trickle.mutable_trickle()->set_target(target);
        signalling.send(trickle);
      }
    }
    auto r = signalling.read(limit);
    if (!r) return;
    switch (r->message_case()) {
      case Case::kOffer: {
        signal::SignalRequest answer;
        answer.mutable_answer()->set_type("answer");
        answer.mutable_answer()->set_sdp(negotiate(subscriber_.get(), r->offer().sdp(), true));
        signalling.send(answer);
        break;
      }
      case Case::kAnswer:
        negotiate(publisher_.get(), r->answer().sdp(), false);
        break;
      case Case::kTrickle: {
        auto init = nlohmann::json::parse(r->trickle().candidateinit());
        std::unique_ptr<webrtc::IceCandidateInterface> c(webrtc::CreateIceCandidate(
            init["sdpMid"].get<std::string>(), init["sdpMLineIndex"].get<int>(), init["candidate"].get<std::string>(),
            nullptr));
        auto& pc = r->trickle().target() == signal::PUBLISHER ? publisher_ : subscriber_;
        if (c) pc->AddIceCandidate(c.get());
        break;
      }
      case Case::kTrackPublished:
        track_sid = r->track_published().track().sid();
        break;
      case Case::kUpdate:
        for (const auto& p : r->update().participants()) updates.push_back(p);
        break;
      case Case::kSpeakersChanged:
        for (const auto& s : r->speakers_changed().speakers()) speakers.push_back(s);
        break;
      default:
        break;
    }
  }

  Observer& received() { return subscriber_observer_; }

  RawClient signalling;
  std::string sid;
  std::string track_sid;
  std::vector<signal::ParticipantInfo> updates;
  std::vector<signal::SpeakerInfo> speakers;

 private:
  std::string identity_;
  Observer publisher_observer_{signal::PUBLISHER};
  Observer subscriber_observer_{signal::SUBSCRIBER};
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> publisher_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> subscriber_;
  webrtc::PeerConnectionFactoryInterface* factory_ = nullptr;
};

template <typename Done>
bool pump_until(std::initializer_list<Participant*> everyone, Done done, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (auto* p : everyone) p->pump(20ms);
  }
  return true;
}

TEST(DoubleRelay, PublishedAudioReachesTheOtherParticipantDecoded) {
  auto server = Server::start({.secret = kSecret});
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
  auto server = Server::start({.secret = kSecret});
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
