#include "commands/ptt_commands.h"

#include <cassert>

#include "state/native.h"
#include "tasks/input_dispatch.h"
#include "tasks/input_effects.h"
#include "zorvel/input-engine/devices.h"
#include "zorvel/webshell/main_thread.h"

namespace zorvel::desktop::ptt_commands {

CommandResult ptt(Native& native, InputEffects& effects, bool pressed) {
  const auto [active, toggle] = native.preferences.with([](const Preferences& p) {
    return std::pair(p.active_network, p.mode == domain::PttMode::Toggle);
  });
  // Before the press or release: a release without an active network fails too.
  if (!active) return std::unexpected(std::string(kNetworkRequired));
  // Held while the engine and the page are told, so both see the targets in
  // the order the state changed.
  return native.ptt.with([&](domain::Ptt& state) -> CommandResult {
    if (pressed) {
      const bool allowed = effects.can_transmit(*active);
      if (!state.press(domain::kScreenSource, *active, toggle, allowed)) {
        return std::unexpected(std::string(domain::kTxDenied));
      }
    } else {
      state.release(domain::kScreenSource, toggle);
    }
    publish_ptt_target(effects, state.target);
    return null_result();
  });
}

CommandResult capture_binding(Native& native, InputEffects& effects, bool enabled) {
  effects.set_target(std::nullopt);
  native.ptt.with([](domain::Ptt& state) { state.stop(); });
  // Without one readable event node no key can ever come: the page says why
  // instead of waiting (stock desktops let only root and "input" read them).
  const bool readable = !enabled || !effects.devices().empty();
  native.capturing_binding = enabled && readable;
  native.capture_candidate.set(std::nullopt);
  if (!readable) return std::unexpected(std::string(kInputUnavailable));
  return null_result();
}

CommandResult ptt(Native& native, bool pressed) {
  assert(webshell::on_main_thread());
  NativeInputEffects effects(native);
  return ptt(native, effects, pressed);
}

CommandResult capture_binding(Native& native, bool enabled) {
  assert(webshell::on_main_thread());
  NativeInputEffects effects(native);
  return capture_binding(native, effects, enabled);
}

CommandResult input_devices() { return json_result(input_engine::linux::devices()); }

}  // namespace zorvel::desktop::ptt_commands
