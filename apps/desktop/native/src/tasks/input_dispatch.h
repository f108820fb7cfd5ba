#pragma once
// What the key changes of the input devices mean: the keys held on every
// device, lost devices, binding capture while the page waits for a key, and
// otherwise the user's bindings: push-to-talk on the active network or on a
// given one, or a switch to the next or previous network.
//
// Input-consumer thread only, so events are handled one after another in
// channel order. Locks, never reversed: preferences, networks, push-to-talk;
// held keys and the capture candidate are always taken alone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tasks/input_effects.h"
#include "zorvel/base/uuid.h"
#include "zorvel/input-engine/input_event.h"

namespace zorvel::desktop {

struct Native;

// These eight codes are modifiers, for capture and for a binding's modifier
// list; left and right keys differ.
bool is_modifier(std::uint16_t code);

// Native's handler of one key change. Never fails; errors inside are dropped.
void input(Native& native, InputEffects& effects, input_engine::InputEvent event);

// Reports a captured binding ("binding-captured", with the device's listed
// name) and ends the capture.
void emit_binding(Native& native, InputEffects& effects, const std::string& device, std::uint16_t code,
                  const std::vector<std::uint16_t>& modifiers);

// Publishes the push-to-talk target: the engine's requested target and
// "ptt-state". The caller holds Native.ptt.
void publish_ptt_target(InputEffects& effects, const std::optional<base::Uuid>& target);

}  // namespace zorvel::desktop
