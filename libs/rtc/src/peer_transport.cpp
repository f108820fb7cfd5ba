#include "peer_transport.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "api/jsep.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "ice_transports.h"
#include "p2p/base/p2p_constants.h"
#include "port_allocator.h"
#include "webrtc_context.h"

namespace zorvel::rtc::internal {

namespace {

using Json = nlohmann::json;

// libwebrtc's observer objects are reference counted; each forwards its one
// result to a function.
class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit CreateObserver(std::function<void(Result<std::unique_ptr<webrtc::SessionDescriptionInterface>>)> done)
      : done_(std::move(done)) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    done_(std::unique_ptr<webrtc::SessionDescriptionInterface>(desc));
  }
  void OnFailure(webrtc::RTCError error) override { done_(fail("negotiation_failed", error.message())); }

 private:
  std::function<void(Result<std::unique_ptr<webrtc::SessionDescriptionInterface>>)> done_;
};

class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  explicit SetLocalObserver(std::function<void(webrtc::RTCError)> done) : done_(std::move(done)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { done_(std::move(error)); }

 private:
  std::function<void(webrtc::RTCError)> done_;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  explicit SetRemoteObserver(std::function<void(webrtc::RTCError)> done) : done_(std::move(done)) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { done_(std::move(error)); }

 private:
  std::function<void(webrtc::RTCError)> done_;
};

class StatsCallback : public webrtc::RTCStatsCollectorCallback {
 public:
  explicit StatsCallback(std::function<void(const ::rtc::scoped_refptr<const webrtc::RTCStatsReport>&)> done)
      : done_(std::move(done)) {}
  void OnStatsDelivered(const ::rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override { done_(report); }

 private:
  std::function<void(const ::rtc::scoped_refptr<const webrtc::RTCStatsReport>&)> done_;
};

}  // namespace

Result<std::unique_ptr<webrtc::IceCandidateInterface>> parse_candidate_init(const std::string& text) {
  auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("invalid_candidate", "candidate is not a JSON object");
  auto candidate = json.find("candidate");
  if (candidate == json.end() || !candidate->is_string()) return fail("invalid_candidate", "candidate text missing");
  std::string mid;
  if (auto it = json.find("sdpMid"); it != json.end() && it->is_string()) mid = it->get<std::string>();
  int index = 0;
  if (auto it = json.find("sdpMLineIndex"); it != json.end() && it->is_number_integer()) {
    auto wide = it->get<int64_t>();
    if (wide < 0 || wide > 1024) return fail("invalid_candidate", "m-line index out of range");
    index = static_cast<int>(wide);
  }
  webrtc::SdpParseError error;
  std::unique_ptr<webrtc::IceCandidateInterface> parsed(
      webrtc::CreateIceCandidate(mid, index, candidate->get<std::string>(), &error));
  if (!parsed) return fail("invalid_candidate", "unparsable candidate: " + error.description);
  return parsed;
}

std::string candidate_init_json(const webrtc::IceCandidateInterface& candidate) {
  std::string text;
  candidate.ToString(&text);
  Json json = {{"candidate", text},
               {"sdpMid", candidate.sdp_mid()},
               {"sdpMLineIndex", candidate.sdp_mline_index()},
               {"usernameFragment", candidate.candidate().username()}};
  // Replacing, not throwing, on bytes that are not UTF-8.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::shared_ptr<PeerTransport>> PeerTransport::create(const std::vector<IceServer>& servers,
                                                             Callbacks callbacks, boost::asio::io_context& io) {
  std::shared_ptr<PeerTransport> transport(new PeerTransport(io, std::move(callbacks)));
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  config.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
  // Voice wants the jitter buffer to give back delay quickly once jitter settles.
  config.audio_jitter_buffer_fast_accelerate = true;
  // A bound on what the jitter buffer holds (200 ms of 10 ms packets): audio
  // that piled up behind a stall beyond it is dropped rather than played late.
  config.audio_jitter_buffer_max_packets = kJitterBufferMaxPackets;
  // A backup candidate pair is pinged at the rate of a stable writable one
  // rather than every 25 s. Until every active pair has had three checks,
  // libwebrtc keeps checking the whole link every 48 ms, so with the default
  // a connected link woke this thread some 20 times a second for its first
  // minute. The weak-link rate and the receiving timeout, which find a lost
  // link, stay libwebrtc's.
  config.ice_backup_candidate_pair_ping_interval = cricket::STRONG_AND_STABLE_WRITABLE_CONNECTION_PING_INTERVAL;
  // AES-GCM where the server offers it: its per-packet cost is well below
  // HMAC-SHA1's, which the system crypto library sets up anew for every
  // packet. The AES-CM suites stay, for servers without GCM.
  webrtc::CryptoOptions crypto;
  crypto.srtp.enable_gcm_crypto_suites = true;
  config.crypto_options = crypto;
  for (const auto& server : servers) {
    webrtc::PeerConnectionInterface::IceServer ice;
    ice.urls = server.urls;
    ice.username = server.username;
    ice.password = server.credential;
    config.servers.push_back(std::move(ice));
  }
  webrtc::PeerConnectionDependencies deps(transport.get());
  deps.allocator = make_port_allocator();
  deps.ice_transport_factory = make_ice_transport_factory();
  auto pc = RtcContext::get().factory()->CreatePeerConnectionOrError(config, std::move(deps));
  if (!pc.ok()) return fail("peer_connection_failed", pc.error().message());
  transport->pc_ = pc.MoveValue();
  return transport;
}

PeerTransport::~PeerTransport() { close(); }

void PeerTransport::close() {
  if (closed_) return;
  closed_ = true;
  if (pc_) pc_->Close();
}

void PeerTransport::post(std::function<void(PeerTransport&)> work) {
  boost::asio::post(io_, [weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock(); self && !self->closed_) work(*self);
  });
}

void PeerTransport::set_remote_description(webrtc::SdpType type, const std::string& sdp,
                                           std::function<void(Result<void>)> done) {
  webrtc::SdpParseError error;
  auto desc = webrtc::CreateSessionDescription(type, sdp, &error);
  if (!desc) {
    done(fail("invalid_sdp", "unparsable session description: " + error.description));
    return;
  }
  auto observer = ::rtc::make_ref_counted<SetRemoteObserver>([weak = weak_from_this(), done = std::move(done), this](
                                                               webrtc::RTCError error) mutable {
    boost::asio::post(io_, [weak, done = std::move(done), error = std::move(error)]() mutable {
      auto self = weak.lock();
      if (!self || self->closed_) return;
      if (!error.ok()) {
        done(fail("negotiation_failed", error.message()));
        return;
      }
      self->remote_set_ = true;
      auto early = std::move(self->early_candidates_);
      for (const auto& candidate : early) self->add_candidate_now(candidate);
      done({});
    });
  });
  RtcContext::get().signaling_thread()->PostTask(
      [pc = pc_, desc = std::move(desc), observer]() mutable { pc->SetRemoteDescription(std::move(desc), observer); });
}

void PeerTransport::set_local(std::unique_ptr<webrtc::SessionDescriptionInterface> desc,
                              std::function<void(Result<std::string>)> done) {
  std::string sdp;
  desc->ToString(&sdp);
  auto observer = ::rtc::make_ref_counted<SetLocalObserver>(
      [this, weak = weak_from_this(), done = std::move(done), sdp = std::move(sdp)](webrtc::RTCError error) mutable {
        boost::asio::post(io_, [weak, done = std::move(done), sdp = std::move(sdp), error = std::move(error)]() mutable {
          auto self = weak.lock();
          if (!self || self->closed_) return;
          if (!error.ok()) {
            done(fail("negotiation_failed", error.message()));
            return;
          }
          done(std::move(sdp));
        });
      });
  RtcContext::get().signaling_thread()->PostTask(
      [pc = pc_, desc = std::move(desc), observer]() mutable { pc->SetLocalDescription(std::move(desc), observer); });
}

void PeerTransport::create_offer(bool ice_restart, std::function<void(Result<std::string>)> done) {
  webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
  options.ice_restart = ice_restart;
  auto observer = ::rtc::make_ref_counted<CreateObserver>(
      [this, weak = weak_from_this(), done = std::move(done)](
          Result<std::unique_ptr<webrtc::SessionDescriptionInterface>> desc) mutable {
        boost::asio::post(io_, [weak, done = std::move(done), desc = std::move(desc)]() mutable {
          auto self = weak.lock();
          if (!self || self->closed_) return;
          if (!desc) {
            done(std::unexpected(desc.error()));
            return;
          }
          self->set_local(std::move(*desc), std::move(done));
        });
      });
  RtcContext::get().signaling_thread()->PostTask(
      [pc = pc_, observer, options] { pc->CreateOffer(observer.get(), options); });
}

void PeerTransport::create_answer(std::function<void(Result<std::string>)> done) {
  auto observer = ::rtc::make_ref_counted<CreateObserver>(
      [this, weak = weak_from_this(), done = std::move(done)](
          Result<std::unique_ptr<webrtc::SessionDescriptionInterface>> desc) mutable {
        boost::asio::post(io_, [weak, done = std::move(done), desc = std::move(desc)]() mutable {
          auto self = weak.lock();
          if (!self || self->closed_) return;
          if (!desc) {
            done(std::unexpected(desc.error()));
            return;
          }
          self->set_local(std::move(*desc), std::move(done));
        });
      });
  RtcContext::get().signaling_thread()->PostTask([pc = pc_, observer] {
    pc->CreateAnswer(observer.get(), webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  });
}

void PeerTransport::add_candidate(const std::string& candidate_init_json) {
  if (closed_) return;
  if (!remote_set_) {
    // A bounded wait list: a peer that floods candidates before any offer is not our problem to store.
    if (early_candidates_.size() < 256) early_candidates_.push_back(candidate_init_json);
    return;
  }
  add_candidate_now(candidate_init_json);
}

void PeerTransport::add_candidate_now(const std::string& candidate_init_json) {
  auto candidate = parse_candidate_init(candidate_init_json);
  if (!candidate) return;  // a bad candidate costs only itself
  RtcContext::get().signaling_thread()->PostTask([pc = pc_, candidate = std::move(*candidate)]() mutable {
    pc->AddIceCandidate(std::move(candidate), [](webrtc::RTCError) {});
  });
}

void PeerTransport::get_stats(std::function<void(::rtc::scoped_refptr<const webrtc::RTCStatsReport>)> done) {
  auto callback = ::rtc::make_ref_counted<StatsCallback>(
      [this, weak = weak_from_this(), done = std::move(done)](
          const ::rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) mutable {
        boost::asio::post(io_, [done = std::move(done), report]() mutable { done(report); });
      });
  RtcContext::get().signaling_thread()->PostTask([pc = pc_, callback] { pc->GetStats(callback.get()); });
}

void PeerTransport::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  if (!candidate) return;
  auto json = candidate_init_json(*candidate);
  post([json = std::move(json)](PeerTransport& self) {
    if (self.callbacks_.on_candidate) self.callbacks_.on_candidate(json);
  });
}

void PeerTransport::OnConnectionChange(State state) {
  post([state](PeerTransport& self) {
    if (self.callbacks_.on_state) self.callbacks_.on_state(state);
  });
}

void PeerTransport::OnTrack(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
  post([transceiver](PeerTransport& self) {
    if (self.callbacks_.on_track) self.callbacks_.on_track(transceiver);
  });
}

void PeerTransport::OnRemoveTrack(::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
  post([receiver](PeerTransport& self) {
    if (self.callbacks_.on_remove_track) self.callbacks_.on_remove_track(receiver);
  });
}

}  // namespace zorvel::rtc::internal
