#include "state/radio_runtime.h"

#include "state/setting_ranges.h"

namespace zorvel::desktop {

float clamp_broadcast_volume(float volume) { return static_cast<float>(kBroadcastVolume.clamp(volume)); }

std::shared_ptr<RadioRuntime> RadioRuntime::create(float broadcast_volume) {
  return std::make_shared<RadioRuntime>(broadcast_volume);
}

}  // namespace zorvel::desktop
