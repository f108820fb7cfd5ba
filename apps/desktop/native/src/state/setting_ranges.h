#pragma once
// The ranges of the settings the page sets, each said once: commands refuse
// a value outside its range, the start-up normalisation and the HUD clamp
// into it.

#include <string_view>

#include "zorvel/audio-engine/records.h"

namespace zorvel::desktop {

struct Range {
  double low;
  double high;

  // Bounds included; NaN and infinities are outside.
  constexpr bool holds(double value) const { return value >= low && value <= high; }
  // NaN lands on the lower bound rather than travelling on into a cast.
  constexpr double clamp(double value) const {
    if (!(value >= low)) return low;
    return value > high ? high : value;
  }
};

inline constexpr Range kDspGain{0, 3};
inline constexpr Range kVoiceActivationThresholdDb{-100, 0};
inline constexpr Range kTxAttenuationDb{-60, 0};
inline constexpr Range kNetworkGain{0, 6};
inline constexpr Range kParticipantGain{0, 2};
inline constexpr Range kBroadcastVolume{0, 2};
inline constexpr Range kOverlayWidth{40, 2000};
inline constexpr Range kOverlayHeight{24, 2000};
inline constexpr Range kOverlayTextScale{0.5, 2.5};

// The capture settings' three levels.
bool dsp_in_range(const audio_engine::Dsp& dsp);

// A participant's volume: the id is a UUID, the gain in `kParticipantGain`.
bool participant_volume_in_range(std::string_view participant_id, double gain);

}  // namespace zorvel::desktop
