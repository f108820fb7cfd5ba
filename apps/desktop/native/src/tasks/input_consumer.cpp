#include "tasks/input_consumer.h"

#include "tasks/input_dispatch.h"
#include "tasks/input_effects.h"
#include "zorvel/input-engine/devices.h"

namespace zorvel::desktop {

void input_listener(input_engine::InputSender sender) { input_engine::linux::listen(std::move(sender)); }

void input_consumer(input_engine::InputReceiver receiver, std::shared_ptr<Native> native) {
  NativeInputEffects effects(*native);
  while (auto event = receiver.receive()) input(*native, effects, std::move(*event));
}

}  // namespace zorvel::desktop
