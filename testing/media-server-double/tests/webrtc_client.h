#pragma once
// Participants for the double's media tests, made here of libwebrtc peer
// connections and the bare signalling client: a publisher connection that
// offers, a subscriber connection that answers the double's offers, and
// frame recorders on both ends that see the encoded frames as sent and as
// received.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/create_peerconnection_factory.h"
#include "api/frame_transformer_interface.h"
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
#include "zorvel/media_double/token.h"

namespace zorvel::media_double::testing {

using namespace std::chrono_literals;
using Case = signal::SignalResponse::MessageCase;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kMediaSecret = "media-test-secret";

// Noise in bursts: `loud` of noise, then `quiet` of silence, over and over.
class BurstCapturer : public webrtc::TestAudioDeviceModule::Capturer {
 public:
  BurstCapturer(std::chrono::milliseconds loud, std::chrono::milliseconds quiet)
      : loud_(loud.count() / 10), period_((loud + quiet).count() / 10) {}
  int SamplingFrequency() const override { return 48'000; }
  int NumChannels() const override { return 1; }
  bool Capture(rtc::BufferT<int16_t>* buffer) override {
    const bool loud = frame_++ % period_ < loud_;
    buffer->SetSize(480);
    for (auto& s : *buffer) s = loud ? static_cast<int16_t>(noise_(rng_)) : 0;
    return true;
  }

 private:
  long loud_;
  long period_;
  long frame_ = 0;
  std::mt19937 rng_{7};
  std::uniform_int_distribution<int> noise_{-12000, 12000};
};

// One libwebrtc factory for the test participants; its device records the
// given capturer (pulsed noise by default) and pulls playout, so received
// audio is decoded.
class ClientMedia {
 public:
  explicit ClientMedia(std::unique_ptr<webrtc::TestAudioDeviceModule::Capturer> capturer = nullptr) {
    rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
    network_ = rtc::Thread::CreateWithSocketServer();
    worker_ = rtc::Thread::Create();
    signaling_ = rtc::Thread::Create();
    network_->Start();
    worker_->Start();
    signaling_->Start();
    task_queues_ = webrtc::CreateDefaultTaskQueueFactory();
    if (!capturer) capturer = webrtc::TestAudioDeviceModule::CreatePulsedNoiseCapturer(12000, 48000);
    auto device = worker_->BlockingCall([&] {
      return webrtc::TestAudioDeviceModule::Create(task_queues_.get(), std::move(capturer),
                                                   webrtc::TestAudioDeviceModule::CreateDiscardRenderer(48000));
    });
    factory_ = webrtc::CreatePeerConnectionFactory(
        network_.get(), worker_.get(), signaling_.get(), device,
        webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus>(),
        webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(), webrtc::CreateBuiltinVideoEncoderFactory(),
        webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;
    // Both suite families, as a browser offers them; the double takes GCM.
    options.crypto_options.srtp.enable_gcm_crypto_suites = true;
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

// Sees every encoded frame pass, keeps a copy, and passes it on unchanged.
class FrameRecorder : public webrtc::FrameTransformerInterface {
 public:
  struct Seen {
    std::uint32_t timestamp;
    int payload_type;
    std::vector<std::uint8_t> bytes;
    Clock::time_point at;
  };
  void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override {
    const auto data = frame->GetData();
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({frame->GetTimestamp(), frame->GetPayloadType(), {data.begin(), data.end()}, Clock::now()});
      callback = callback_;
    }
    if (callback) callback->OnTransformedFrame(std::move(frame));
  }
  void RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }
  void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                            uint32_t) override {
    RegisterTransformedFrameCallback(std::move(callback));
  }
  void UnregisterTransformedFrameCallback() override {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
  }
  void UnregisterTransformedFrameSinkCallback(uint32_t) override { UnregisterTransformedFrameCallback(); }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;                                         // guarded by mutex_
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback_;  // guarded by mutex_
};

class Observer : public webrtc::PeerConnectionObserver {
 public:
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
    transceiver->receiver()->SetDepacketizerToDecoderFrameTransformer(recorder);
    remote = rtc::scoped_refptr<webrtc::AudioTrackInterface>(static_cast<webrtc::AudioTrackInterface*>(track.get()));
    remote->AddSink(&sink);
    const auto ids = transceiver->receiver()->stream_ids();
    stream_id = ids.empty() ? "" : ids[0];
    remote_track_id = track->id();
    mid = transceiver->mid().value_or("");
  }

  std::vector<std::string> take_candidates() {
    std::lock_guard lock(mutex);
    return std::exchange(candidates, {});
  }

  std::mutex mutex;
  std::vector<std::string> candidates;  // guarded by mutex
  rtc::scoped_refptr<webrtc::AudioTrackInterface> remote;
  std::string stream_id;
  std::string remote_track_id;
  std::string mid;
  Sink sink;
  rtc::scoped_refptr<FrameRecorder> recorder = rtc::make_ref_counted<FrameRecorder>();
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
inline std::string negotiate(webrtc::PeerConnectionInterface* pc, const std::string& remote_sdp, bool remote_is_offer) {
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

// Asks the publisher's encoder for discontinuous transmission, as a client
// does by answering with it.
inline std::string with_dtx(std::string sdp) {
  const std::string opus = "a=fmtp:111 ";
  if (auto at = sdp.find(opus); at != std::string::npos) sdp.insert(at + opus.size(), "usedtx=1;");
  return sdp;
}

class TestParticipant {
 public:
  TestParticipant(ClientMedia& media, std::string identity, std::string room = "relay-room")
      : identity_(std::move(identity)), room_(std::move(room)), factory_(media.factory()) {
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    publisher_ = factory_->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(&publisher_observer_))
                     .MoveValue();
    subscriber_ = factory_->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(&subscriber_observer_))
                      .MoveValue();
  }
  ~TestParticipant() {
    publisher_->Close();
    subscriber_->Close();
  }

  // Returns false (with a test failure) when the double refused the join.
  bool join(std::uint16_t port, const std::string& extra = "") {
    const int status = signalling().connect(port, target() + extra);
    EXPECT_EQ(status, 101) << identity_;
    if (status != 101) return false;
    auto join = signalling().expect(Case::kJoin);
    EXPECT_TRUE(join) << identity_ << " got no join response";
    if (!join) return false;
    sid = join->join().participant().sid();
    return true;
  }

  // A new signalling connection taking over the session; returns the
  // double's first response to it, the reconnect response if all is well.
  std::optional<signal::SignalResponse> resume(std::uint16_t port) {
    signalling_ = std::make_unique<RawClient>();
    const int status = signalling().connect(port, target() + "&reconnect=1&sid=" + sid);
    EXPECT_EQ(status, 101) << identity_;
    if (status != 101) return std::nullopt;
    auto first = signalling().read();
    if (first) responses.push_back(*first);
    return first;
  }

  // Opens the reliable data channel on the publisher connection, before publish().
  void open_data_channel() {
    webrtc::DataChannelInit init;
    init.ordered = true;
    data_channel = publisher_->CreateDataChannelOrError("_reliable", &init).MoveValue();
  }

  // Announces and sends the device's audio as a track with this cid.
  // With `red`, RED (redundant frames, RFC 2198) is preferred to plain Opus.
  void publish(const std::string& cid, bool dtx = false, bool red = false) {
    dtx_ = dtx;
    auto track = factory_->CreateAudioTrack(cid, factory_->CreateAudioSource(cricket::AudioOptions()).get());
    auto sender = publisher_->AddTrack(track, {"local-stream"});
    ASSERT_TRUE(sender.ok());
    sender.value()->SetEncoderToPacketizerFrameTransformer(sent);
    if (red) {
      auto codecs = factory_->GetRtpSenderCapabilities(cricket::MEDIA_TYPE_AUDIO).codecs;
      std::stable_partition(codecs.begin(), codecs.end(), [](const auto& c) { return c.name == "red"; });
      ASSERT_EQ(codecs.front().name, "red");
      ASSERT_TRUE(publisher_->GetTransceivers().back()->SetCodecPreferences(codecs).ok());
    }
    signal::SignalRequest add;
    add.mutable_add_track()->set_cid(cid);
    add.mutable_add_track()->set_name("microphone");
    add.mutable_add_track()->set_source(signal::MICROPHONE);
    signalling().send(add);
    // Keep handling the rest (the subscriber offer, candidates) meanwhile.
    const auto deadline = Clock::now() + 5s;
    while (track_sid.empty() && Clock::now() < deadline) pump(20ms);
    ASSERT_FALSE(track_sid.empty());
    signal::SignalRequest offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_sdp(negotiate(publisher_.get(), "", true));
    ASSERT_FALSE(offer.offer().sdp().empty());
    signalling().send(offer);
  }

  // Handles whatever the double sent within `limit` and sends our candidates.
  void pump(std::chrono::milliseconds limit = 50ms) {
    for (auto& [observer, target] : {std::pair{&publisher_observer_, signal::PUBLISHER},
                                     std::pair{&subscriber_observer_, signal::SUBSCRIBER}}) {
      for (auto& json : observer->take_candidates()) {
        signal::SignalRequest trickle;
        trickle.mutable_trickle()->set_candidateinit(json);
        trickle.mutable_trickle()->set_target(target);
        signalling().send(trickle);
      }
    }
    auto r = signalling().read(limit);
    if (!r) return;
    responses.push_back(*r);
    switch (r->message_case()) {
      case Case::kOffer: {
        offers.push_back(r->offer());
        signal::SignalRequest answer;
        answer.mutable_answer()->set_type("answer");
        answer.mutable_answer()->set_sdp(negotiate(subscriber_.get(), r->offer().sdp(), true));
        answer.mutable_answer()->set_id(r->offer().id());
        signalling().send(answer);
        break;
      }
      case Case::kAnswer:
        negotiate(publisher_.get(), dtx_ ? with_dtx(r->answer().sdp()) : r->answer().sdp(), false);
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

  bool got(Case which) const {
    return std::any_of(responses.begin(), responses.end(), [&](const auto& r) { return r.message_case() == which; });
  }

  Observer& received() { return subscriber_observer_; }

 private:
  std::string target() const {
    TokenClaims claims{.room = room_, .identity = identity_, .name = identity_};
    return "/rtc?access_token=" + make_token(claims, kMediaSecret) + "&auto_subscribe=1&protocol=12";
  }

 public:

  RawClient& signalling() { return *signalling_; }
  std::string sid;
  std::string track_sid;
  std::vector<signal::SignalResponse> responses;
  std::vector<signal::SessionDescription> offers;
  std::vector<signal::ParticipantInfo> updates;
  std::vector<signal::SpeakerInfo> speakers;
  rtc::scoped_refptr<FrameRecorder> sent = rtc::make_ref_counted<FrameRecorder>();
  rtc::scoped_refptr<webrtc::DataChannelInterface> data_channel;

 private:
  std::unique_ptr<RawClient> signalling_ = std::make_unique<RawClient>();
  std::string identity_;
  std::string room_;
  webrtc::PeerConnectionFactoryInterface* factory_ = nullptr;
  bool dtx_ = false;
  Observer publisher_observer_;
  Observer subscriber_observer_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> publisher_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> subscriber_;
};

template <typename Done>
bool pump_until(std::initializer_list<TestParticipant*> everyone, Done done, std::chrono::seconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    for (auto* p : everyone) p->pump(20ms);
  }
  return true;
}

}  // namespace zorvel::media_double::testing
