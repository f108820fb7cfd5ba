// The suppressor on libwebrtc's audio processing: its noise suppressor for
// the denoising, and the voice-activity detector that combines a pitch model
// with a Gaussian-mixture model for the probability. Debian's libwebrtc ships
// the RNN voice detector of its gain controller without its network (it
// answers 1 for every frame that is not silent, noise included), so that
// detector cannot serve.

#include "zorvel/audio-engine/noise_suppressor.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/ns/noise_suppressor.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace zorvel::audio_engine {
namespace {

class WebrtcSuppressor final : public NoiseSuppressor {
 public:
  WebrtcSuppressor()
      : buffer_(kSampleRate, 1, kSampleRate, 1, kSampleRate, 1), suppressor_(webrtc::NsConfig{}, kSampleRate, 1) {}

  float process(Frame frame, bool denoise) override {
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
      pcm_[i] = static_cast<std::int16_t>(std::clamp(frame[i], -32768.0f, 32767.0f));
    }
    detector_.ProcessChunk(pcm_.data(), pcm_.size(), kSampleRate);
    // The detector decides over 30 ms and reports the three frames at once;
    // between two reports the last probability stands.
    const auto& reported = detector_.chunkwise_voice_probabilities();
    if (!reported.empty()) probability_ = static_cast<float>(std::clamp(reported.back(), 0.0, 1.0));

    if (denoise) {
      // The buffer holds floats in the 16-bit range, as given.
      std::copy(frame.begin(), frame.end(), buffer_.channels()[0]);
      buffer_.SplitIntoFrequencyBands();
      suppressor_.Analyze(buffer_);
      suppressor_.Process(&buffer_);
      buffer_.MergeFrequencyBands();
      std::copy_n(buffer_.channels_const()[0], kFrameSamples, frame.begin());
    }
    return probability_;
  }

 private:
  webrtc::AudioBuffer buffer_;
  webrtc::NoiseSuppressor suppressor_;
  webrtc::VoiceActivityDetector detector_;
  std::array<std::int16_t, kFrameSamples> pcm_{};
  float probability_ = 0.0f;  // none reported yet: no voice
};

}  // namespace

std::unique_ptr<NoiseSuppressor> make_noise_suppressor() { return std::make_unique<WebrtcSuppressor>(); }

}  // namespace zorvel::audio_engine
