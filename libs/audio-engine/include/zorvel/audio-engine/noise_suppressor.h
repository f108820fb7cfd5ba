#pragma once
// The speech noise suppressor of the capture pipeline: 10 ms frames of 480
// samples at 48 kHz, as floats in the 16-bit range, denoised in place, with
// the frame's voice-activity probability. It is the only source of the
// voice-activation decision.

#include <memory>
#include <span>

#include "zorvel/audio-engine/frame.h"

namespace zorvel::audio_engine {

class NoiseSuppressor {
 public:
  using Frame = std::span<float, kFrameSamples>;

  virtual ~NoiseSuppressor() = default;
  // Returns the probability (0..1) that the frame as given holds speech; when
  // `denoise`, also replaces the frame by its denoised form. State carries
  // over from frame to frame. Allocates nothing.
  virtual float process(Frame frame, bool denoise) = 0;
};

// libwebrtc's noise suppressor with its voice-activity detector.
std::unique_ptr<NoiseSuppressor> make_noise_suppressor();

}  // namespace zorvel::audio_engine
