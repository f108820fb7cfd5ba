#include "state/radio_runtime.h"

namespace zorvel::desktop {

float clamp_broadcast_volume(float volume) {
  if (!(volume >= 0.0f)) return 0.0f;
  return volume > 2.0f ? 2.0f : volume;
}

std::shared_ptr<RadioRuntime> RadioRuntime::create(float broadcast_volume) {
  return std::make_shared<RadioRuntime>(broadcast_volume);
}

}  // namespace zorvel::desktop
