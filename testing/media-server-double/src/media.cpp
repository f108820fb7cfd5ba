#include "media.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/create_peerconnection_factory.h"
#include "api/jsep.h"
#include "api/make_ref_counted.h"
#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "api/peer_connection_interface.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "modules/audio_device/include/audio_device_default.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/thread.h"

namespace zorvel::media_double {
namespace {

// Remote audio is decoded only while something pulls playout: this device
// pulls (and discards) 10 ms of 48 kHz stereo every 10 ms, and records nothing.
class PullingAudioDevice : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule> {
 public:
  ~PullingAudioDevice() override { stop(); }

  int32_t RegisterAudioCallback(webrtc::AudioTransport* transport) override {
    std::lock_guard lock(mutex_);
    transport_ = transport;
    return 0;
  }
  int32_t PlayoutIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t RecordingIsAvailable(bool* available) override {
    *available = false;
    return 0;
  }
  int32_t StartPlayout() override {
    if (!running_.exchange(true)) thread_ = std::thread([this] { pull(); });
    return 0;
  }
  int32_t StopPlayout() override {
    stop();
    return 0;
  }
  bool Playing() const override { return running_; }
  int32_t Terminate() override {
    stop();
    return 0;
  }

 private:
  void stop() {
    if (running_.exchange(false) && thread_.joinable()) thread_.join();
  }
  void pull() {
    constexpr std::size_t kFrames = 480;
    std::vector<int16_t> buffer(kFrames * 2);
    auto next = std::chrono::steady_clock::now();
    while (running_) {
      next += std::chrono::milliseconds(10);
      {
        std::lock_guard lock(mutex_);
        if (transport_) {
          size_t written = 0;
          int64_t elapsed_ms = 0;
          int64_t ntp_ms = 0;
          transport_->NeedMorePlayData(kFrames, 4, 2, 48000, buffer.data(), written, &elapsed_ms, &ntp_ms);
        }
      }
      std::this_thread::sleep_until(next);
    }
  }

  std::mutex mutex_;
  webrtc::AudioTransport* transport_ = nullptr;  // guarded by mutex_
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// Local source whose audio is whatever the relay pushes into it.
class RelaySource : public webrtc::Notifier<webrtc::AudioSourceInterface> {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  void AddSink(webrtc::AudioTrackSinkInterface* sink) override {
    std::lock_guard lock(mutex_);
    sinks_.push_back(sink);
  }
  void RemoveSink(webrtc::AudioTrackSinkInterface* sink) override {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
  }
  void push(const void* data, int bits, int rate, size_t channels, size_t frames) {
    // Held while delivering so that a removed sink is never called afterwards.
    std::lock_guard lock(mutex_);
    for (auto* sink : sinks_) sink->OnData(data, bits, rate, channels, frames, absl::nullopt);
  }

 private:
  std::mutex mutex_;
  std::vector<webrtc::AudioTrackSinkInterface*> sinks_;  // guarded by mutex_
};

class RelayImpl final : public Relay, public webrtc::AudioTrackSinkInterface {
 public:
  RelayImpl(rtc::scoped_refptr<webrtc::AudioTrackInterface> remote,
            rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory)
      : remote_(std::move(remote)), source_(rtc::make_ref_counted<RelaySource>()), factory_(std::move(factory)) {
    remote_->AddSink(this);
  }
  ~RelayImpl() override { remote_->RemoveSink(this); }

  Counters counters() const override {
    return {frames_.load(), loud_frames_.load(), last_peak_.load()};
  }

  // One local track per subscriber connection, all fed by the one source.
  rtc::scoped_refptr<webrtc::AudioTrackInterface> make_track(const std::string& id) {
    return factory_->CreateAudioTrack(id, source_.get());
  }

  void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override {
    int peak = 0;
    if (bits == 16) {
      const auto* samples = static_cast<const int16_t*>(data);
      for (size_t i = 0; i < frames * channels; ++i) {
        const int magnitude = samples[i] < 0 ? -static_cast<int>(samples[i]) : samples[i];
        if (magnitude > peak) peak = magnitude;
      }
    }
    frames_.fetch_add(1);
    if (peak > kLoudSample) loud_frames_.fetch_add(1);
    last_peak_.store(peak);
    source_->push(data, bits, rate, channels, frames);
  }

 private:
  rtc::scoped_refptr<webrtc::AudioTrackInterface> remote_;
  rtc::scoped_refptr<RelaySource> source_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> loud_frames_{0};
  std::atomic<int> last_peak_{0};
};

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

class PeerImpl;

// State shared between a Peer handle and the tasks queued for it on the
// signalling thread; touched only on that thread once created.
struct PeerState : webrtc::PeerConnectionObserver {
  rtc::Thread* signaling = nullptr;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
  rtc::scoped_refptr<webrtc::DataChannelInterface> data_channel;
  PeerCallbacks callbacks;
  bool closed = false;
  std::vector<std::pair<std::string, Done>> pending_candidates;
  bool describing = false;                   // a local description is on its way out
  std::vector<std::string> held_candidates;  // local ones gathered meanwhile
  std::map<std::string, rtc::scoped_refptr<webrtc::RtpSenderInterface>> senders;  // by track id
  std::map<std::string, std::shared_ptr<RelayImpl>> sending;                       // kept alive while sent
  std::map<webrtc::RtpReceiverInterface*, std::string> receiver_mids;

  void close() {
    if (closed) return;
    closed = true;
    if (data_channel) data_channel->Close();
    if (pc) pc->Close();
    senders.clear();
    sending.clear();
    pending_candidates.clear();
    callbacks = {};
  }

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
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
    auto relay = std::make_shared<RelayImpl>(
        rtc::scoped_refptr<webrtc::AudioTrackInterface>(static_cast<webrtc::AudioTrackInterface*>(track.get())),
        factory);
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
    run([offer_sdp = std::move(offer_sdp), done = std::move(done)](PeerState& s, std::shared_ptr<PeerState> keep) mutable {
      webrtc::SdpParseError parse_error;
      auto offer = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, offer_sdp, &parse_error);
      if (!offer) {
        done(std::unexpected("unparsable offer: " + parse_error.description));
        return;
      }
      s.pc->SetRemoteDescription(
          std::move(offer),
          rtc::make_ref_counted<SetRemoteObserver>([keep, done = std::move(done)](webrtc::RTCError error) mutable {
            if (keep->closed) return;
            if (!error.ok()) {
              done(std::unexpected("offer refused: " + error_text(error)));
              return;
            }
            keep->flush_candidates();
            create_and_apply(keep, false, std::move(done));
          }));
    });
  }

  void offer(bool ice_restart, SdpDone done) override {
    run([ice_restart, done = std::move(done)](PeerState&, std::shared_ptr<PeerState> keep) mutable {
      create_and_apply(std::move(keep), true, std::move(done), ice_restart);
    });
  }

  void accept_answer(std::string answer_sdp, Done done) override {
    run([answer_sdp = std::move(answer_sdp), done = std::move(done)](PeerState& s, std::shared_ptr<PeerState> keep) mutable {
      webrtc::SdpParseError parse_error;
      auto answer = webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer_sdp, &parse_error);
      if (!answer) {
        done(std::unexpected("unparsable answer: " + parse_error.description));
        return;
      }
      s.pc->SetRemoteDescription(
          std::move(answer),
          rtc::make_ref_counted<SetRemoteObserver>([keep, done = std::move(done)](webrtc::RTCError error) mutable {
            if (keep->closed) return;
            if (!error.ok()) {
              done(std::unexpected("answer refused: " + error_text(error)));
              return;
            }
            keep->flush_candidates();
            done({});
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
      if (s.senders.contains(track_id)) return;
      webrtc::RtpTransceiverInit init;
      init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
      init.stream_ids = {stream_id};
      auto result = s.pc->AddTransceiver(impl->make_track(track_id), init);
      if (!result.ok()) {
        std::fprintf(stderr, "media-double: cannot send track %s: %s\n", track_id.c_str(),
                     error_text(result.error()).c_str());
        return;
      }
      s.senders[track_id] = result.value()->sender();
      s.sending[track_id] = impl;
    });
  }

  void remove_relay(std::string track_id) override {
    run([track_id = std::move(track_id)](PeerState& s, std::shared_ptr<PeerState>) {
      auto it = s.senders.find(track_id);
      if (it == s.senders.end()) return;
      s.pc->RemoveTrackOrError(it->second);
      s.senders.erase(it);
      s.sending.erase(track_id);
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

  static void create_and_apply(std::shared_ptr<PeerState> keep, bool offer, SdpDone done, bool ice_restart = false) {
    keep->describing = true;
    auto on_created = [keep, done = std::move(done)](
                          webrtc::RTCErrorOr<std::unique_ptr<webrtc::SessionDescriptionInterface>> created) mutable {
      if (keep->closed) return;
      if (!created.ok()) {
        done(std::unexpected("cannot create description: " + error_text(created.error())));
        keep->release_candidates();
        return;
      }
      auto desc = created.MoveValue();
      std::string sdp;
      desc->ToString(&sdp);
      keep->pc->SetLocalDescription(
          std::move(desc), rtc::make_ref_counted<SetLocalObserver>(
                               [keep, sdp = std::move(sdp), done = std::move(done)](webrtc::RTCError error) mutable {
                                 if (keep->closed) return;
                                 if (!error.ok()) done(std::unexpected("cannot apply description: " + error_text(error)));
                                 else done(std::move(sdp));
                                 keep->release_candidates();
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

class EngineImpl final : public MediaEngine {
 public:
  ~EngineImpl() override {
    // Queued closes run first; the factory goes before its threads.
    if (signaling_) signaling_->BlockingCall([] {});
    factory_ = nullptr;
    if (signaling_) signaling_->BlockingCall([] {});
  }

  std::expected<void, std::string> start() {
    // libwebrtc logs every step at info level; the double's own lines are enough.
    rtc::LogMessage::LogToDebug(std::getenv("ZORVEL_MEDIA_DOUBLE_WEBRTC_LOG") ? rtc::LS_INFO : rtc::LS_ERROR);
    rtc::LogMessage::LogTimestamps(false);
    static const bool ssl_ready = rtc::InitializeSSL();
    if (!ssl_ready) return std::unexpected("cannot initialise TLS for DTLS");
    network_ = rtc::Thread::CreateWithSocketServer();
    worker_ = rtc::Thread::Create();
    signaling_ = rtc::Thread::Create();
    network_->SetName("double-net", nullptr);
    worker_->SetName("double-work", nullptr);
    signaling_->SetName("double-sig", nullptr);
    if (!network_->Start() || !worker_->Start() || !signaling_->Start()) {
      return std::unexpected("cannot start the media threads");
    }
    factory_ = webrtc::CreatePeerConnectionFactory(
        network_.get(), worker_.get(), signaling_.get(), rtc::make_ref_counted<PullingAudioDevice>(),
        webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus>(),
        webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(), webrtc::CreateBuiltinVideoEncoderFactory(),
        webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
    if (!factory_) return std::unexpected("cannot create the peer connection factory");
    // The double serves loopback only, which libwebrtc skips by default.
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;
    factory_->SetOptions(options);
    return {};
  }

  std::expected<std::unique_ptr<Peer>, std::string> create_peer(PeerCallbacks callbacks, bool with_data_channel) override {
    auto state = std::make_shared<PeerState>();
    state->signaling = signaling_.get();
    state->factory = factory_;
    state->callbacks = std::move(callbacks);
    return signaling_->BlockingCall([&]() -> std::expected<std::unique_ptr<Peer>, std::string> {
      webrtc::PeerConnectionInterface::RTCConfiguration config;
      config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
      config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
      config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
      auto pc = factory_->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(state.get()));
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

 private:
  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
};

}  // namespace

std::expected<std::unique_ptr<MediaEngine>, std::string> MediaEngine::create() {
  auto engine = std::make_unique<EngineImpl>();
  if (auto started = engine->start(); !started) return std::unexpected(started.error());
  return engine;
}

std::string msid_track_of(std::string_view sdp, std::string_view mid) {
  // Walk the media sections; within the one whose a=mid matches, the
  // "a=msid:<stream> <track>" line names the track.
  bool in_section = false;
  std::string section_mid;
  std::string section_track;
  auto finish = [&]() -> bool { return in_section && section_mid == mid && !section_track.empty(); };
  std::size_t pos = 0;
  while (pos <= sdp.size()) {
    auto end = sdp.find('\n', pos);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (line.starts_with("m=")) {
      if (finish()) return section_track;
      in_section = true;
      section_mid.clear();
      section_track.clear();
    } else if (in_section && line.starts_with("a=mid:")) {
      section_mid = std::string(line.substr(6));
    } else if (in_section && line.starts_with("a=msid:")) {
      auto rest = line.substr(7);
      auto space = rest.find(' ');
      if (space != std::string_view::npos) section_track = std::string(rest.substr(space + 1));
    }
    if (end == sdp.size()) break;
  }
  return finish() ? section_track : std::string();
}

}  // namespace zorvel::media_double
