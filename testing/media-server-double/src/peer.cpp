#include "peer.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/jsep.h"
#include "api/make_ref_counted.h"
#include "api/peer_connection_interface.h"
#include "relay.h"
#include "rtc_base/thread.h"

namespace zorvel::media_double {
namespace {

std::string state_name(webrtc::PeerConnectionInterface::PeerConnectionState state) {
  using S = webrtc::PeerConnectionInterface::PeerConnectionState;
  switch (state) {
    case S::kNew: return "new";
    case S::kConnecting: return "connecting";
    case S::kConnected: return "connected";
    case S::kDisconnected: return "disconnected";
    case S::kFailed: return "failed";
    case S::kClosed: return "closed";
  }
  return "unknown";
}

class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit CreateObserver(std::function<void(webrtc::RTCErrorOr<std::unique_ptr<webrtc::SessionDescriptionInterface>>)> f)
      : f_(std::move(f)) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    f_(std::unique_ptr<webrtc::SessionDescriptionInterface>(desc));
  }
  void OnFailure(webrtc::RTCError error) override { f_(std::move(error)); }

 private:
  std::function<void(webrtc::RTCErrorOr<std::unique_ptr<webrtc::SessionDescriptionInterface>>)> f_;
};

class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  explicit SetLocalObserver(std::function<void(webrtc::RTCError)> f) : f_(std::move(f)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { f_(std::move(error)); }

 private:
  std::function<void(webrtc::RTCError)> f_;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  explicit SetRemoteObserver(std::function<void(webrtc::RTCError)> f) : f_(std::move(f)) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { f_(std::move(error)); }

 private:
  std::function<void(webrtc::RTCError)> f_;
};

std::string error_text(const webrtc::RTCError& error) {
  return error.message() && *error.message() ? error.message() : "webrtc error";
}

// Passes each message of a data channel the remote side opened on.
class ChannelReader : public webrtc::DataChannelObserver {
 public:
  ChannelReader(std::string label, std::function<void(std::string, std::string)>* sink)
      : label_(std::move(label)), sink_(sink) {}
  void OnStateChange() override {}
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    if (*sink_) (*sink_)(label_, std::string(buffer.data.cdata<char>(), buffer.size()));
  }

 private:
  std::string label_;
  std::function<void(std::string, std::string)>* sink_;  // the peer's callback, outlives the reader
};

// What one relayed track takes on a subscriber connection; released when the
// track goes, so that its sender (and the encoder thread behind it) ends.
struct Sending {
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver;
  std::shared_ptr<RelayImpl> relay;
  std::shared_ptr<Outlet> outlet;
};

// State shared between a Peer handle and the tasks queued for it on the
// signalling thread; touched only on that thread once created.
struct PeerState : webrtc::PeerConnectionObserver {
  rtc::Thread* signaling = nullptr;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
  rtc::scoped_refptr<webrtc::DataChannelInterface> data_channel;
  std::vector<std::pair<rtc::scoped_refptr<webrtc::DataChannelInterface>, std::unique_ptr<ChannelReader>>> remote_channels;
  PeerCallbacks callbacks;
  bool closed = false;
  std::vector<std::pair<std::string, Done>> pending_candidates;
  bool describing = false;                   // a local description is on its way out
  // Descriptions are made one after the other: libwebrtc chains its calls
  // singly, so an offer created before the previous one was applied would
  // not fit what it is then applied after.
  bool in_description = false;
  std::deque<std::function<void()>> waiting_descriptions;
  std::vector<std::string> held_candidates;  // local ones gathered meanwhile
  std::map<std::string, Sending> sending;    // by track id
  std::map<webrtc::RtpReceiverInterface*, std::string> receiver_mids;
  // Opus's and RED's payload types on this connection, for the relays of its tracks.
  std::shared_ptr<PayloadTypes> payload_types = std::make_shared<PayloadTypes>();

  void close() {
    if (closed) return;
    closed = true;
    for (auto& [channel, reader] : remote_channels) channel->UnregisterObserver();
    remote_channels.clear();
    if (data_channel) data_channel->Close();
    for (auto& [id, s] : sending) s.relay->remove_outlet(s.outlet);
    if (pc) pc->Close();
    sending.clear();
    pending_candidates.clear();
    callbacks = {};
  }

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override {
    if (closed) return;
    auto reader = std::make_unique<ChannelReader>(channel->label(), &callbacks.data);
    channel->RegisterObserver(reader.get());
    remote_channels.emplace_back(std::move(channel), std::move(reader));
  }
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnRenegotiationNeeded() override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    if (closed || !callbacks.candidate) return;
    std::string line;
    candidate->ToString(&line);
    nlohmann::json init = {{"candidate", line}, {"sdpMid", candidate->sdp_mid()},
                           {"sdpMLineIndex", candidate->sdp_mline_index()}};
    // Gathering starts while the description is being applied; holding the
    // candidates until it has been handed over keeps them behind it.
    if (describing) held_candidates.push_back(init.dump());
    else callbacks.candidate(init.dump());
  }
  void describe(std::function<void()> start) {
    if (in_description) {
      waiting_descriptions.push_back(std::move(start));
      return;
    }
    in_description = true;
    start();
  }
  void description_done() {
    in_description = false;
    if (closed || waiting_descriptions.empty()) return;
    auto next = std::move(waiting_descriptions.front());
    waiting_descriptions.pop_front();
    in_description = true;
    next();
  }

  void release_candidates() {
    describing = false;
    auto held = std::move(held_candidates);
    held_candidates.clear();
    for (auto& json : held) {
      if (!closed && callbacks.candidate) callbacks.candidate(std::move(json));
    }
  }
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override {
    if (!closed && callbacks.connection_state) callbacks.connection_state(state_name(state));
  }
  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
    if (closed) return;
    auto receiver = transceiver->receiver();
    auto track = receiver->track();
    if (!track || track->kind() != webrtc::MediaStreamTrackInterface::kAudioKind) return;
    const std::string mid = transceiver->mid().value_or("");
    receiver_mids[receiver.get()] = mid;
    std::string track_id;
    if (const auto* remote = pc->remote_description()) {
      std::string sdp;
      remote->ToString(&sdp);
      track_id = msid_track_of(sdp, mid);
    }
    if (track_id.empty()) track_id = track->id();
    // Set before the first packet: from then on every frame goes to the
    // relay, and none is decoded.
    auto relay = std::make_shared<RelayImpl>();
    relay->use_payload_types(payload_types);
    receiver->SetDepacketizerToDecoderFrameTransformer(relay->tap());
    if (callbacks.remote_audio) callbacks.remote_audio(mid, track_id, std::move(relay));
  }
  void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override {
    if (closed) return;
    auto it = receiver_mids.find(receiver.get());
    if (it == receiver_mids.end()) return;
    const std::string mid = it->second;
    receiver_mids.erase(it);
    if (callbacks.remote_removed) callbacks.remote_removed(mid);
  }

  void flush_candidates() {
    auto waiting = std::move(pending_candidates);
    pending_candidates.clear();
    for (auto& [json, done] : waiting) apply_candidate(json, std::move(done));
  }

  void apply_candidate(const std::string& json, Done done) {
    const auto init = nlohmann::json::parse(json, nullptr, false);
    if (!init.is_object() || !init.contains("candidate") || !init["candidate"].is_string()) {
      done(std::unexpected("candidate is not an RTCIceCandidateInit"));
      return;
    }
    const std::string line = init["candidate"].get<std::string>();
    if (line.empty()) {  // end of candidates
      done({});
      return;
    }
    std::string mid = init.contains("sdpMid") && init["sdpMid"].is_string() ? init["sdpMid"].get<std::string>() : "";
    int index = init.contains("sdpMLineIndex") && init["sdpMLineIndex"].is_number_integer()
                    ? init["sdpMLineIndex"].get<int>()
                    : 0;
    webrtc::SdpParseError parse_error;
    std::unique_ptr<webrtc::IceCandidateInterface> candidate(webrtc::CreateIceCandidate(mid, index, line, &parse_error));
    if (!candidate) {
      done(std::unexpected("unparsable candidate: " + parse_error.description));
      return;
    }
    pc->AddIceCandidate(std::move(candidate), [done = std::move(done)](webrtc::RTCError error) {
      if (error.ok()) done({});
      else done(std::unexpected(error_text(error)));
    });
  }
};

class PeerImpl final : public Peer {
 public:
  explicit PeerImpl(std::shared_ptr<PeerState> state) : state_(std::move(state)) {}
  ~PeerImpl() override {
    // Closing runs on the signalling thread; the state lives until then.
    state_->signaling->PostTask([state = state_] { state->close(); });
  }

  void answer(std::string offer_sdp, SdpDone done) override {
    describe([offer_sdp = std::move(offer_sdp), done = std::move(done)](PeerState& s, std::shared_ptr<PeerState> keep) mutable {
      webrtc::SdpParseError parse_error;
      auto offer = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, offer_sdp, &parse_error);
      if (!offer) {
        done(std::unexpected("unparsable offer: " + parse_error.description));
        s.description_done();
        return;
      }
      s.pc->SetRemoteDescription(
          std::move(offer),
          rtc::make_ref_counted<SetRemoteObserver>([keep, done = std::move(done)](webrtc::RTCError error) mutable {
            if (keep->closed) return;
            if (!error.ok()) {
              done(std::unexpected("offer refused: " + error_text(error)));
              keep->description_done();
              return;
            }
            keep->flush_candidates();
            create_and_apply(keep, false, std::move(done));
          }));
    });
  }

  void offer(bool ice_restart, SdpDone done) override {
    describe([ice_restart, done = std::move(done)](PeerState&, std::shared_ptr<PeerState> keep) mutable {
      create_and_apply(std::move(keep), true, std::move(done), ice_restart);
    });
  }

  void accept_answer(std::string answer_sdp, Done done) override {
    describe([answer_sdp = std::move(answer_sdp), done = std::move(done)](PeerState& s, std::shared_ptr<PeerState> keep) mutable {
      webrtc::SdpParseError parse_error;
      auto answer = webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer_sdp, &parse_error);
      if (!answer) {
        done(std::unexpected("unparsable answer: " + parse_error.description));
        s.description_done();
        return;
      }
      s.pc->SetRemoteDescription(
          std::move(answer),
          rtc::make_ref_counted<SetRemoteObserver>([keep, done = std::move(done)](webrtc::RTCError error) mutable {
            if (keep->closed) return;
            if (!error.ok()) done(std::unexpected("answer refused: " + error_text(error)));
            else {
              keep->flush_candidates();
              done({});
            }
            keep->description_done();
          }));
    });
  }

  void add_candidate(std::string candidate_json, Done done) override {
    run([json = std::move(candidate_json), done = std::move(done)](PeerState& s, std::shared_ptr<PeerState>) mutable {
      if (!s.pc->remote_description()) {
        s.pending_candidates.emplace_back(std::move(json), std::move(done));
        return;
      }
      s.apply_candidate(json, std::move(done));
    });
  }

  void add_relay(std::shared_ptr<Relay> relay, std::string stream_id, std::string track_id) override {
    auto impl = std::static_pointer_cast<RelayImpl>(std::move(relay));
    run([impl, stream_id = std::move(stream_id), track_id = std::move(track_id)](PeerState& s, std::shared_ptr<PeerState>) {
      if (s.sending.contains(track_id)) return;
      auto outlet = impl->add_outlet();
      webrtc::RtpTransceiverInit init;
      init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
      init.stream_ids = {stream_id};
      auto result = s.pc->AddTransceiver(s.factory->CreateAudioTrack(track_id, outlet->source().get()), init);
      if (!result.ok()) {
        impl->remove_outlet(outlet);
        std::fprintf(stderr, "media-double: cannot send track %s: %s\n", track_id.c_str(),
                     error_text(result.error()).c_str());
        return;
      }
      auto transceiver = result.MoveValue();
      // What is sent is the publisher's Opus as it came: offered as plain
      // Opus only, so that the sender never wraps it.
      std::vector<webrtc::RtpCodecCapability> opus;
      for (const auto& codec : s.factory->GetRtpSenderCapabilities(cricket::MEDIA_TYPE_AUDIO).codecs) {
        if (codec.name == "opus") opus.push_back(codec);
      }
      if (auto set = transceiver->SetCodecPreferences(opus); !set.ok()) {
        std::fprintf(stderr, "media-double: codec preferences of track %s refused: %s\n", track_id.c_str(),
                     error_text(set).c_str());
      }
      // The sender's encoder frames only carry the timing; the transformer
      // puts the received frames in their place.
      transceiver->sender()->SetEncoderToPacketizerFrameTransformer(outlet->transformer());
      s.sending[track_id] = {std::move(transceiver), impl, std::move(outlet)};
    });
  }

  void remove_relay(std::string track_id) override {
    run([track_id = std::move(track_id)](PeerState& s, std::shared_ptr<PeerState>) {
      auto it = s.sending.find(track_id);
      if (it == s.sending.end()) return;
      it->second.relay->remove_outlet(it->second.outlet);
      // Stopped, not merely without a track: the next offer rejects its
      // section and the answer removes the transceiver with its channel.
      it->second.transceiver->StopStandard();
      s.sending.erase(it);
    });
  }

 private:
  template <typename F>
  void run(F f) {
    state_->signaling->PostTask([state = state_, f = std::move(f)]() mutable {
      if (state->closed) return;
      f(*state, state);
    });
  }

  // Like run, but after any description still being made.
  template <typename F>
  void describe(F f) {
    auto shared = std::make_shared<F>(std::move(f));
    run([shared](PeerState& s, std::shared_ptr<PeerState> keep) {
      s.describe([shared, keep] { (*shared)(*keep, keep); });
    });
  }

  static void create_and_apply(std::shared_ptr<PeerState> keep, bool offer, SdpDone done, bool ice_restart = false) {
    keep->describing = true;
    auto on_created = [keep, done = std::move(done)](
                          webrtc::RTCErrorOr<std::unique_ptr<webrtc::SessionDescriptionInterface>> created) mutable {
      if (keep->closed) return;
      if (!created.ok()) {
        done(std::unexpected("cannot create description: " + error_text(created.error())));
        keep->release_candidates();
        keep->description_done();
        return;
      }
      auto desc = created.MoveValue();
      std::string sdp;
      desc->ToString(&sdp);
      keep->pc->SetLocalDescription(
          std::move(desc), rtc::make_ref_counted<SetLocalObserver>(
                               [keep, sdp = std::move(sdp), done = std::move(done)](webrtc::RTCError error) mutable {
                                 if (keep->closed) return;
                                 if (!error.ok()) {
                                   done(std::unexpected("cannot apply description: " + error_text(error)));
                                 } else {
                                   keep->payload_types->opus.store(payload_type_of(sdp, "opus"));
                                   keep->payload_types->red.store(payload_type_of(sdp, "red"));
                                   done(std::move(sdp));
                                 }
                                 keep->release_candidates();
                                 keep->description_done();
                               }));
    };
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.ice_restart = ice_restart;
    auto observer = rtc::make_ref_counted<CreateObserver>(std::move(on_created));
    if (offer) keep->pc->CreateOffer(observer.get(), options);
    else keep->pc->CreateAnswer(observer.get(), options);
  }

  std::shared_ptr<PeerState> state_;
};

}  // namespace

std::expected<std::unique_ptr<Peer>, std::string> create_peer_on(rtc::Thread* signaling,
                                                                  webrtc::PeerConnectionFactoryInterface* factory,
                                                                  PeerCallbacks callbacks, bool with_data_channel) {
  auto state = std::make_shared<PeerState>();
  state->signaling = signaling;
  state->factory = rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>(factory);
  state->callbacks = std::move(callbacks);
  return signaling->BlockingCall([&]() -> std::expected<std::unique_ptr<Peer>, std::string> {
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
    auto pc = factory->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(state.get()));
    if (!pc.ok()) return std::unexpected("cannot create a peer connection: " + error_text(pc.error()));
    state->pc = pc.MoveValue();
    if (with_data_channel) {
      webrtc::DataChannelInit init;
      init.ordered = true;
      auto channel = state->pc->CreateDataChannelOrError("_reliable", &init);
      if (channel.ok()) state->data_channel = channel.MoveValue();
    }
    return std::make_unique<PeerImpl>(state);
  });
}

}  // namespace zorvel::media_double
