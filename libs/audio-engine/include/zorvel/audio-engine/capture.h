#pragma once
// The capture pipeline: the one consumer of the microphone frames. For every
// 10 ms frame it measures the level for the meter, runs the noise suppressor
// when noise suppression or voice activation needs it, applies the manual and
// the automatic gain, feeds the microphone test, decides by push-to-talk or
// voice activation whether the frame is transmitted, applies that decision as
// the engine's transmit target and hands the frame to the target network's
// room.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/noise_suppressor.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/base/uuid.h"

namespace zorvel::audio_engine {

class Engine;

// A frame's level in dBFS (-100..0); -100 for silence and for no samples.
float frame_level(std::span<const std::int16_t> samples);

// The automatic gain of the captured voice, kept across frames.
class VoiceNormalizer {
 public:
  // Applies the manual gain (clamped to 0..3) and, when `automatic_gain` is on,
  // the automatic gain, which moves towards the level that brings the RMS to
  // 6,000 (within 0.5..6) without the peak passing 29,000: quickly downwards,
  // slowly upwards, held on quiet frames (RMS under 300); then a soft knee
  // above 0.9 of full scale, which never passes 0.97. In place.
  void process(const Dsp& dsp, std::span<std::int16_t> samples);
  float gain() const { return gain_; }

 private:
  float gain_ = 1.0f;
};

// The per-frame processing of the capture task: level, suppression, gain.
// Allocates nothing.
class CaptureProcessor {
 public:
  explicit CaptureProcessor(std::unique_ptr<NoiseSuppressor> suppressor);

  struct Result {
    float level = -100.0f;     // of the frame as captured
    float probability = 0.0f;  // voice probability; 0 when the suppressor did not run
  };
  // Measures the frame, then, when noise suppression is on or `voice_wanted`
  // and the frame has 480 samples, runs the suppressor (whose output replaces
  // the frame only with noise suppression on), then normalises it in place.
  Result process(std::span<std::int16_t> frame, const Dsp& dsp, bool voice_wanted);
  const VoiceNormalizer& normalizer() const { return normalizer_; }

 private:
  std::unique_ptr<NoiseSuppressor> suppressor_;
  VoiceNormalizer normalizer_;
  std::array<float, kFrameSamples> floats_{};
};

// A room's audio source, fed with every transmitted frame (48 kHz, mono).
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Takes a copy of the frame and returns at once: the capture task never
  // waits on a room. Allocates nothing; the capture task's thread.
  virtual void capture_frame(std::span<const std::int16_t> samples) = 0;
  // Same, for a frame of the pre-roll that leads a voice-activated
  // transmission: recorded earlier, sent at once ahead of the frames after it.
  virtual void capture_lead_in(std::span<const std::int16_t> samples) = 0;
};

// The audio source of a network's room session, or null.
using SourceLookup = std::function<std::shared_ptr<CaptureSource>(const base::Uuid& network)>;

inline constexpr auto kCaptureTimeout = std::chrono::milliseconds(100);
// While capture is unwanted the engine nudges the task when that changes;
// the task looks again this often all the same.
inline constexpr auto kIdleCaptureWait = std::chrono::seconds(10);

// The device thread's hand-over of a captured frame: to the capture task
// while the engine wants capture; otherwise only its level is stored for the
// meter, so that the microphone of a user who only listens wakes nothing
// else. The first frame after a press goes to the task. False when the
// queue refused the frame (full or closed).
bool hand_over_frame(Engine& engine, CaptureQueue& queue, std::span<const std::int16_t, kFrameSamples> frame);

// The capture task. Runs on the runtime for the life of the engine; ends
// when the queue is closed or the engine is gone. When no frame comes for
// 100 ms while the engine wants capture, the meter goes idle and no target
// stands.
boost::asio::awaitable<void> run_capture(std::weak_ptr<Engine> engine, std::shared_ptr<CaptureQueue> queue,
                                         SourceLookup sources, std::unique_ptr<NoiseSuppressor> suppressor);

}  // namespace zorvel::audio_engine
