#pragma once
// The two plain threads of the input devices: the listener, which reads every
// device and fills the channel, and the consumer, which hands each event to
// Native's input handler in order.

#include <memory>

#include "zorvel/input-engine/input_event.h"

namespace zorvel::desktop {

struct Native;

// Never returns.
void input_listener(input_engine::InputSender sender);

// Ends when the listener's end of the channel is gone.
void input_consumer(input_engine::InputReceiver receiver, std::shared_ptr<Native> native);

}  // namespace zorvel::desktop
