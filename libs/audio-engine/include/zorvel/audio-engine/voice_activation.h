#pragma once
// Voice activation: whether a captured frame holds voice, the activity that
// starts on the third voiced frame in a row and ends on the 25th unvoiced
// frame after the last voiced one, and the pre-roll of the last 100 ms that
// leads a voice-activated transmission so its first syllable is not cut.
//
// Plain values owned by the capture task.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zorvel/audio-engine/frame.h"

namespace zorvel::audio_engine {

inline constexpr float kVoiceProbabilityThreshold = 0.65f;
inline constexpr std::uint8_t kAttackFrames = 3;
inline constexpr std::uint8_t kHangoverFrames = 25;
inline constexpr std::size_t kPreRollFrames = 10;
inline constexpr float kLevelFloorDb = -100.0f;

// A frame is voiced when its voice probability reaches 0.65 and its level is
// above the floor and at least the threshold (clamped to -100..0 dB; -50 when
// not finite).
bool is_voiced(float probability, float level_db, float threshold_db);

class VoiceActivation {
 public:
  // Takes one frame's verdict; returns whether voice activity is on after it.
  bool observe(bool voiced);
  void reset() { *this = VoiceActivation{}; }
  bool active() const { return active_; }
  std::uint8_t attack() const { return attack_; }
  std::uint8_t hangover() const { return hangover_; }

 private:
  std::uint8_t attack_ = 0;    // consecutive voiced frames, saturating
  std::uint8_t hangover_ = 0;  // frames left before activity ends
  bool active_ = false;
};

// The most recent frames, at most 10, oldest first. Allocates nothing.
class PreRoll {
 public:
  // Appends a copy of the frame (at most 480 samples are kept), dropping the
  // oldest frame when 10 are held.
  void push(std::span<const std::int16_t> frame);
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The i-th oldest frame held.
  std::span<const std::int16_t> operator[](std::size_t i) const;

 private:
  struct Slot {
    std::array<std::int16_t, kFrameSamples> samples{};
    std::size_t size = 0;
  };
  std::array<Slot, kPreRollFrames> slots_{};
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zorvel::audio_engine
