#include "silence_skipping_encoder.h"

#include <algorithm>

#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"

namespace zorvel::rtc::internal {

SilenceSkippingEncoder::SilenceSkippingEncoder(std::unique_ptr<webrtc::AudioEncoder> inner, Clock clock)
    : inner_(std::move(inner)), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

webrtc::AudioEncoder::EncodedInfo SilenceSkippingEncoder::EncodeImpl(uint32_t rtp_timestamp,
                                                                     ::rtc::ArrayView<const int16_t> audio,
                                                                     ::rtc::Buffer* encoded) {
  const bool silent = std::all_of(audio.begin(), audio.end(), [](int16_t s) { return s == 0; });
  silent_frames_ = silent ? std::min(silent_frames_ + 1, kEncodedSilentFrames + 1) : 0;
  // Only between packets: a packet begun with zeros is finished by Opus, so
  // that each packet's timestamp is that of its own first frame.
  if (silent_frames_ > kEncodedSilentFrames && frames_in_packet_ == 0 && in_dtx_ && inner_->GetDtx()) {
    ++skipped_frames_;
    const auto now = clock_();
    if (skipped_in_run_++ == 0) {
      run_start_ = now;
      run_start_timestamp_ = rtp_timestamp;
      least_late_ = std::chrono::steady_clock::duration::max();
      // Opus has just sent its own.
      since_refresh_ = 0;
    }
    const auto audio_time = std::chrono::microseconds(
        static_cast<int64_t>(rtp_timestamp - run_start_timestamp_) * 1'000'000 / std::max(inner_->RtpTimestampRateHz(), 1));
    const auto lateness = (now - run_start_) - audio_time;
    least_late_ = std::min(least_late_, lateness);
    const size_t refresh_frames = kRefreshPackets * std::max<size_t>(inner_->Num10MsFramesInNextPacket(), 1);
    if (++since_refresh_ < refresh_frames) return EncodedInfo();
    if (lateness > least_late_ + kOnTime && since_refresh_ < refresh_frames + kMaxWaitFrames) return EncodedInfo();
    since_refresh_ = 0;
    EncodedInfo info = dtx_info_;
    info.encoded_timestamp = rtp_timestamp;
    encoded->AppendData(dtx_packet_.data(), dtx_packet_.size());
    return info;
  }
  skipped_in_run_ = 0;
  const size_t before = encoded->size();
  EncodedInfo info = inner_->Encode(rtp_timestamp, audio, encoded);
  // A packet is done when the encoder says so, even an empty DTX one.
  frames_in_packet_ = info.encoded_bytes > 0 || info.send_even_if_empty ? 0 : frames_in_packet_ + 1;
  // A header alone: Opus enters DTX (it sends no more until it refreshes).
  if (info.encoded_bytes > 0) {
    in_dtx_ = silent && info.encoded_bytes <= 2 && info.redundant.empty() &&
              encoded->size() == before + info.encoded_bytes;
    if (in_dtx_) {
      dtx_packet_.assign(encoded->data() + before, encoded->data() + encoded->size());
      dtx_info_ = info;
    }
  }
  return info;
}

int SilenceSkippingEncoder::SampleRateHz() const { return inner_->SampleRateHz(); }
size_t SilenceSkippingEncoder::NumChannels() const { return inner_->NumChannels(); }
int SilenceSkippingEncoder::RtpTimestampRateHz() const { return inner_->RtpTimestampRateHz(); }
size_t SilenceSkippingEncoder::Num10MsFramesInNextPacket() const { return inner_->Num10MsFramesInNextPacket(); }
size_t SilenceSkippingEncoder::Max10MsFramesInAPacket() const { return inner_->Max10MsFramesInAPacket(); }
int SilenceSkippingEncoder::GetTargetBitrate() const { return inner_->GetTargetBitrate(); }

void SilenceSkippingEncoder::Reset() {
  inner_->Reset();
  silent_frames_ = 0;
  frames_in_packet_ = 0;
  in_dtx_ = false;
}

bool SilenceSkippingEncoder::SetFec(bool enable) { return inner_->SetFec(enable); }
bool SilenceSkippingEncoder::SetDtx(bool enable) { return inner_->SetDtx(enable); }
bool SilenceSkippingEncoder::GetDtx() const { return inner_->GetDtx(); }
bool SilenceSkippingEncoder::SetApplication(Application application) { return inner_->SetApplication(application); }
void SilenceSkippingEncoder::SetMaxPlaybackRate(int frequency_hz) { inner_->SetMaxPlaybackRate(frequency_hz); }

::rtc::ArrayView<std::unique_ptr<webrtc::AudioEncoder>> SilenceSkippingEncoder::ReclaimContainedEncoders() {
  return ::rtc::ArrayView<std::unique_ptr<webrtc::AudioEncoder>>(&inner_, 1);
}

bool SilenceSkippingEncoder::EnableAudioNetworkAdaptor(const std::string& config_string,
                                                       webrtc::RtcEventLog* event_log) {
  return inner_->EnableAudioNetworkAdaptor(config_string, event_log);
}
void SilenceSkippingEncoder::DisableAudioNetworkAdaptor() { inner_->DisableAudioNetworkAdaptor(); }
void SilenceSkippingEncoder::OnReceivedUplinkPacketLossFraction(float fraction) {
  inner_->OnReceivedUplinkPacketLossFraction(fraction);
}
void SilenceSkippingEncoder::OnReceivedTargetAudioBitrate(int target_bps) {
  inner_->OnReceivedTargetAudioBitrate(target_bps);
}
void SilenceSkippingEncoder::OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                                       absl::optional<int64_t> bwe_period_ms) {
  inner_->OnReceivedUplinkBandwidth(target_audio_bitrate_bps, bwe_period_ms);
}
void SilenceSkippingEncoder::OnReceivedUplinkAllocation(webrtc::BitrateAllocationUpdate update) {
  inner_->OnReceivedUplinkAllocation(update);
}
void SilenceSkippingEncoder::OnReceivedRtt(int rtt_ms) { inner_->OnReceivedRtt(rtt_ms); }
void SilenceSkippingEncoder::OnReceivedOverhead(size_t overhead_bytes_per_packet) {
  inner_->OnReceivedOverhead(overhead_bytes_per_packet);
}
void SilenceSkippingEncoder::SetReceiverFrameLengthRange(int min_frame_length_ms, int max_frame_length_ms) {
  inner_->SetReceiverFrameLengthRange(min_frame_length_ms, max_frame_length_ms);
}
webrtc::ANAStats SilenceSkippingEncoder::GetANAStats() const { return inner_->GetANAStats(); }
absl::optional<std::pair<webrtc::TimeDelta, webrtc::TimeDelta>> SilenceSkippingEncoder::GetFrameLengthRange() const {
  return inner_->GetFrameLengthRange();
}

namespace {

// AudioEncoderOpus as the factory template wants it, each encoder wrapped.
struct SilenceSkippingOpus {
  using Config = webrtc::AudioEncoderOpusConfig;
  static absl::optional<Config> SdpToConfig(const webrtc::SdpAudioFormat& format) {
    return webrtc::AudioEncoderOpus::SdpToConfig(format);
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
    auto inner = webrtc::AudioEncoderOpus::MakeAudioEncoder(config, payload_type, codec_pair_id, field_trials);
    if (!inner) return nullptr;
    return std::make_unique<SilenceSkippingEncoder>(std::move(inner));
  }
};

}  // namespace

::rtc::scoped_refptr<webrtc::AudioEncoderFactory> make_silence_skipping_opus_factory() {
  return webrtc::CreateAudioEncoderFactory<SilenceSkippingOpus>();
}

}  // namespace zorvel::rtc::internal
