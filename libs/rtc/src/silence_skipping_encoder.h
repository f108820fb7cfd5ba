#pragma once
// Opus as the voice stack encodes it, minus the work on long digital
// silence. A published track that does not transmit is fed exact zeros at
// real time, so that its RTP timestamps keep pace with the clock; with DTX
// Opus then sends next to nothing, yet it still analyses and encodes every
// 20 ms, which with a few joined rooms was the largest single cost of a
// listening program. After a stretch of zeros long enough for Opus itself to
// have entered DTX, zeros are no longer handed to it, a whole packet at a
// time: they produce no packet, as most DTX packets do, while the RTP
// timestamps, which the channel counts per frame outside the encoder, still
// advance. Every 20 packets' time, as Opus itself does in DTX, the DTX
// packet Opus made on entering it goes out again, so that the receiver's
// jitter buffer keeps measuring arrivals (without them it takes the first
// packet after a long pause for an early one and stretches the speech that
// follows). A muted source hands its zeros over in batches: a DTX packet
// sent again waits for the frame of its batch that is due now, the one with
// the least lateness, since a listener takes the packet's lateness for the
// path's and would play the speech after it that much later. The first
// frame that is not silent goes to Opus at once and starts a packet of its
// own. Runs on the channel's encoder queue, as the encoder it wraps.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_encoder_factory.h"

namespace zorvel::rtc::internal {

class SilenceSkippingEncoder final : public webrtc::AudioEncoder {
 public:
  // Zero frames Opus still encodes before they may be skipped; skipping
  // waits besides for Opus to have entered DTX (after ten packets of
  // silence) and told the receiver.
  static constexpr int kEncodedSilentFrames = 40;
  // Packets' time between two DTX packets sent again: Opus's own interval.
  static constexpr size_t kRefreshPackets = 20;

  // A frame at most this much later than the least late of its run is due now.
  static constexpr auto kOnTime = std::chrono::milliseconds(5);
  // A DTX packet waits at most this many frames past its time for one that is.
  static constexpr size_t kMaxWaitFrames = 10;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit SilenceSkippingEncoder(std::unique_ptr<webrtc::AudioEncoder> inner, Clock clock = {});

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  int RtpTimestampRateHz() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;
  void Reset() override;
  bool SetFec(bool enable) override;
  bool SetDtx(bool enable) override;
  bool GetDtx() const override;
  bool SetApplication(Application application) override;
  void SetMaxPlaybackRate(int frequency_hz) override;
  ::rtc::ArrayView<std::unique_ptr<webrtc::AudioEncoder>> ReclaimContainedEncoders() override;
  bool EnableAudioNetworkAdaptor(const std::string& config_string, webrtc::RtcEventLog* event_log) override;
  void DisableAudioNetworkAdaptor() override;
  void OnReceivedUplinkPacketLossFraction(float uplink_packet_loss_fraction) override;
  void OnReceivedTargetAudioBitrate(int target_bps) override;
  void OnReceivedUplinkBandwidth(int target_audio_bitrate_bps, absl::optional<int64_t> bwe_period_ms) override;
  void OnReceivedUplinkAllocation(webrtc::BitrateAllocationUpdate update) override;
  void OnReceivedRtt(int rtt_ms) override;
  void OnReceivedOverhead(size_t overhead_bytes_per_packet) override;
  void SetReceiverFrameLengthRange(int min_frame_length_ms, int max_frame_length_ms) override;
  webrtc::ANAStats GetANAStats() const override;
  absl::optional<std::pair<webrtc::TimeDelta, webrtc::TimeDelta>> GetFrameLengthRange() const override;

  // Frames skipped so far, for tests.
  size_t skipped_frames() const { return skipped_frames_; }

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, ::rtc::ArrayView<const int16_t> audio,
                         ::rtc::Buffer* encoded) override;

 private:
  std::unique_ptr<webrtc::AudioEncoder> inner_;
  int silent_frames_ = 0;        // zero frames in a row, up to the current one
  size_t frames_in_packet_ = 0;  // handed to the inner encoder since its last packet
  size_t skipped_frames_ = 0;
  size_t skipped_in_run_ = 0;    // since the zeros were last handed over
  size_t since_refresh_ = 0;     // skipped frames since the last DTX packet sent again
  // How late each skipped frame of the run comes after its first, for
  // telling which frame of a batch is due now.
  Clock clock_;
  std::chrono::steady_clock::time_point run_start_;
  uint32_t run_start_timestamp_ = 0;
  std::chrono::steady_clock::duration least_late_{};
  bool in_dtx_ = false;           // Opus's last packet was a DTX one
  std::vector<uint8_t> dtx_packet_;  // Opus's last packet on entering DTX
  EncodedInfo dtx_info_;
};

// The Opus encoders of the voice stack's factory, each wrapped as above.
::rtc::scoped_refptr<webrtc::AudioEncoderFactory> make_silence_skipping_opus_factory();

}  // namespace zorvel::rtc::internal
