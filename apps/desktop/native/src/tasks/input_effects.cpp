#include "tasks/input_effects.h"

#include "state/native.h"
#include "zorvel/audio-engine/engine.h"

namespace zorvel::desktop {

bool NativeInputEffects::can_transmit(const base::Uuid& network) {
  return native_.engine && native_.engine->can_transmit(network);
}

void NativeInputEffects::set_target(Target network) {
  if (native_.engine) native_.engine->set_target(network);
}

void NativeInputEffects::set_voice_target(Target network) {
  if (native_.engine) native_.engine->set_voice_target(network);
}

void NativeInputEffects::play_network_change_tone() {
  if (native_.engine) native_.engine->play_network_change_tone();
}

void NativeInputEffects::emit(std::string_view event, std::string_view payload_json) {
  native_.emit(event, payload_json);
}

void NativeInputEffects::save_preferences() { (void)native_.save_preferences(); }

std::vector<input_engine::DeviceInfo> NativeInputEffects::devices() { return input_engine::linux::devices(); }


}  // namespace zorvel::desktop
