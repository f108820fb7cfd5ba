#include <cstdlib>
#include <memory>
#include <vector>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/create_peerconnection_factory.h"
#include "api/make_ref_counted.h"
#include "api/peer_connection_interface.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "media.h"
#include "modules/audio_device/include/audio_device_default.h"
#include "peer.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/thread.h"

namespace zorvel::media_double {
namespace {

// The double neither plays nor records: received audio is forwarded encoded,
// and what its senders encode is fed by the relays.
class SilentAudioDevice : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule> {};

// Opus as the double's senders encode it. Their frames are only timing that
// the forwarded ones replace, so: 10 ms frames (any received frame length
// lands on one), no discontinuous transmission (every 10 ms gives a frame),
// and the cheapest settings. What is offered and answered stays plain Opus.
struct TimingOpus {
  using Config = webrtc::AudioEncoderOpusConfig;
  static absl::optional<Config> SdpToConfig(const webrtc::SdpAudioFormat& format) {
    auto config = webrtc::AudioEncoderOpus::SdpToConfig(format);
    if (!config) return config;
    config->frame_size_ms = 10;
    config->dtx_enabled = false;
    config->fec_enabled = false;
    config->complexity = 0;
    config->low_rate_complexity = 0;
    config->bitrate_bps = 16'000;
    return config;
  }
  static void AppendSupportedEncoders(std::vector<webrtc::AudioCodecSpec>* specs) {
    webrtc::AudioEncoderOpus::AppendSupportedEncoders(specs);
  }
  static webrtc::AudioCodecInfo QueryAudioEncoder(const Config& config) {
    return webrtc::AudioEncoderOpus::QueryAudioEncoder(config);
  }
  static std::unique_ptr<webrtc::AudioEncoder> MakeAudioEncoder(
      const Config& config, int payload_type, absl::optional<webrtc::AudioCodecPairId> codec_pair_id = absl::nullopt,
      const webrtc::FieldTrialsView* field_trials = nullptr) {
    return webrtc::AudioEncoderOpus::MakeAudioEncoder(config, payload_type, codec_pair_id, field_trials);
  }
};

class EngineImpl final : public MediaEngine {
 public:
  ~EngineImpl() override {
    // Queued closes run first; the factory goes before its threads.
    if (signaling_) signaling_->BlockingCall([] {});
    factory_ = nullptr;
    if (signaling_) signaling_->BlockingCall([] {});
  }

  std::expected<void, std::string> start(Options::SrtpSuites srtp) {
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
        network_.get(), worker_.get(), signaling_.get(), rtc::make_ref_counted<SilentAudioDevice>(),
        webrtc::CreateAudioEncoderFactory<TimingOpus>(), webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(),
        webrtc::CreateBuiltinVideoEncoderFactory(), webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
    if (!factory_) return std::unexpected("cannot create the peer connection factory");
    // The double serves loopback only, which libwebrtc skips by default.
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;
    options.crypto_options.srtp.enable_gcm_crypto_suites = srtp != Options::SrtpSuites::aes_cm;
    options.crypto_options.srtp.enable_aes128_sha1_80_crypto_cipher = srtp != Options::SrtpSuites::gcm;
    factory_->SetOptions(options);
    return {};
  }

  std::expected<std::unique_ptr<Peer>, std::string> create_peer(PeerCallbacks callbacks, bool with_data_channel) override {
    return create_peer_on(signaling_.get(), factory_.get(), std::move(callbacks), with_data_channel);
  }

 private:
  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
};

}  // namespace

std::expected<std::unique_ptr<MediaEngine>, std::string> MediaEngine::create(Options::SrtpSuites srtp) {
  auto engine = std::make_unique<EngineImpl>();
  if (auto started = engine->start(srtp); !started) return std::unexpected(started.error());
  return engine;
}

}  // namespace zorvel::media_double
