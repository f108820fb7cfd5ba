#include "state/setting_ranges.h"

#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

bool dsp_in_range(const audio_engine::Dsp& dsp) {
  return kDspGain.holds(dsp.gain) && kVoiceActivationThresholdDb.holds(dsp.voice_activation_threshold_db) &&
         kTxAttenuationDb.holds(dsp.tx_attenuation_db);
}

bool participant_volume_in_range(std::string_view participant_id, double gain) {
  return base::Uuid::parse(participant_id).has_value() && kParticipantGain.holds(gain);
}

}  // namespace zorvel::desktop
