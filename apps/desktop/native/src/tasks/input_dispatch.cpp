#include "tasks/input_dispatch.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "state/native.h"
#include "state/voice_activation_target.h"
#include "zorvel/input-engine/key_name.h"

namespace zorvel::desktop {
namespace {

namespace json = base::json;
using input_engine::InputEvent;

std::string source_text(const std::string& device, std::uint16_t code) { return device + ":" + std::to_string(code); }

struct BindingCaptured {
  const std::string& device;
  std::uint16_t code;
  const std::vector<std::uint16_t>& modifiers;
  const std::optional<std::string>& device_name;
};

// Sorted keys, as the page's other event objects.
void write_json(json::Writer& w, const BindingCaptured& b) {
  w.begin_object();
  w.field("code", b.code);
  w.field("device", b.device);
  w.field("device_name", b.device_name);
  w.field("key_name", input_engine::key_name(b.code));
  w.field("modifier_names", input_engine::key_names(b.modifiers));
  w.field("modifiers", b.modifiers);
  w.field("shortcut", std::nullopt);
  w.end_object();
}

struct DeviceOnly {
  const std::string& device;
};

void write_json(json::Writer& w, const DeviceOnly& d) {
  w.begin_object();
  w.field("device", d.device);
  w.end_object();
}

void lose_device(Native& native, InputEffects& effects, const std::string& device) {
  native.pressed_keys.with([&](std::set<DeviceKey>& keys) {
    std::erase_if(keys, [&](const DeviceKey& key) { return key.first == device; });
  });
  native.ptt.with([](domain::Ptt& ptt) { ptt.stop(); });
  effects.set_target(std::nullopt);
  effects.emit("input-disconnected", json::to_compact(DeviceOnly{device}));
}

void capture(Native& native, InputEffects& effects, const InputEvent& event) {
  const DeviceKey key{event.device, event.code};
  if (is_modifier(event.code)) {
    // A modifier alone becomes the binding when it is let go before any other key.
    if (event.pressed) {
      native.capture_candidate.set(key);
      return;
    }
    if (native.capture_candidate.get() == key) emit_binding(native, effects, event.device, event.code, {});
    return;
  }
  if (!event.pressed) return;
  std::vector<std::uint16_t> modifiers;
  native.pressed_keys.with([&](const std::set<DeviceKey>& keys) {
    for (const auto& [device, code] : keys) {
      if (is_modifier(code)) modifiers.push_back(code);
    }
  });
  std::sort(modifiers.begin(), modifiers.end());
  modifiers.erase(std::unique(modifiers.begin(), modifiers.end()), modifiers.end());
  emit_binding(native, effects, event.device, event.code, modifiers);
}

std::optional<base::Uuid> record_id(const json::Value& record) {
  if (!record.is_object()) return std::nullopt;
  const auto id = record.find("id");
  if (id == record.end() || !id->is_string()) return std::nullopt;
  return base::Uuid::parse(id->get_ref<const std::string&>());
}

// The network whose record is the first to carry `binding_key`; none when
// that record's id is unusable.
std::optional<base::Uuid> network_for(const std::vector<json::Value>& networks, const std::string& binding_key) {
  for (const json::Value& record : networks) {
    if (!record.is_object()) continue;
    const auto key = record.find("binding_key");
    if (key == record.end() || !key->is_string() || key->get_ref<const std::string&>() != binding_key) continue;
    return record_id(record);
  }
  return std::nullopt;
}

struct Switched {
  bool sound = false;
};

// "next" or "previous", with the preferences and the networks locked.
std::optional<Switched> switch_network(Native& native, InputEffects& effects, Preferences& preferences,
                                       const std::vector<json::Value>& networks, bool next) {
  std::vector<base::Uuid> ids;
  for (const json::Value& record : networks) {
    if (auto id = record_id(record)) ids.push_back(*id);
  }
  if (ids.empty()) return std::nullopt;
  const std::size_t n = ids.size();
  std::size_t i = 0;
  if (preferences.active_network) {
    const auto at = std::find(ids.begin(), ids.end(), *preferences.active_network);
    if (at != ids.end()) i = static_cast<std::size_t>(at - ids.begin());
  }
  const base::Uuid chosen = ids[next ? (i + 1) % n : (i + n - 1) % n];
  preferences.active_network = chosen;
  effects.set_voice_target(voice_activation_target(preferences, networks));
  native.ptt.with([](domain::Ptt& ptt) { ptt.stop(); });
  // The transmission forwarder reports the engine's change; no "ptt-state" here.
  effects.set_target(std::nullopt);
  effects.emit("active-network", json::to_compact(chosen));
  return Switched{.sound = preferences.network_change_sound};
}

void dispatch(Native& native, InputEffects& effects, const InputEvent& event) {
  const std::set<DeviceKey> held = native.pressed_keys.get();
  auto held_code = [&](std::uint16_t code) {
    return std::any_of(held.begin(), held.end(), [&](const DeviceKey& key) { return key.second == code; });
  };
  std::optional<Switched> switched;
  native.preferences.with([&](Preferences& preferences) {
    // The first binding wins; a release matches on device and code alone.
    const auto binding = std::find_if(preferences.bindings.begin(), preferences.bindings.end(), [&](const Binding& b) {
      return b.device == event.device && b.code == event.code &&
             (!event.pressed || std::all_of(b.modifiers.begin(), b.modifiers.end(), held_code));
    });
    if (binding == preferences.bindings.end()) return;
    const std::string action = binding->action;
    const std::string source = source_text(binding->device, binding->code);
    const bool toggle = preferences.mode == domain::PttMode::Toggle;

    if (!event.pressed) {
      native.ptt.with([&](domain::Ptt& ptt) {
        ptt.release(source, toggle);
        publish_ptt_target(effects, ptt.target);
      });
      return;
    }
    native.networks.with([&](const std::vector<json::Value>& networks) {
      if (action == "next" || action == "previous") {
        switched = switch_network(native, effects, preferences, networks, action == "next");
        return;
      }
      const std::optional<base::Uuid> target =
          action == "common" ? preferences.active_network : network_for(networks, action);
      if (!target) return;
      native.ptt.with([&](domain::Ptt& ptt) {
        const bool allowed = effects.can_transmit(*target);
        if (!ptt.press(source, *target, toggle, allowed)) effects.emit("voice-error", json::to_compact(domain::kTxDenied));
        publish_ptt_target(effects, ptt.target);
      });
    });
  });
  // After every lock is released.
  if (!switched) return;
  effects.save_preferences();
  if (switched->sound) effects.play_network_change_tone();
}

}  // namespace

bool is_modifier(std::uint16_t code) {
  switch (code) {
    case 29: case 42: case 54: case 56: case 97: case 100: case 125: case 126: return true;
    default: return false;
  }
}

void publish_ptt_target(InputEffects& effects, const std::optional<base::Uuid>& target) {
  effects.set_target(target);
  effects.emit("ptt-state", json::to_compact(target));
}

void emit_binding(Native& native, InputEffects& effects, const std::string& device, std::uint16_t code,
                  const std::vector<std::uint16_t>& modifiers) {
  std::optional<std::string> device_name;
  for (const input_engine::DeviceInfo& listed : effects.devices()) {
    if (listed.id == device) {
      device_name = listed.name;
      break;
    }
  }
  effects.emit("binding-captured", json::to_compact(BindingCaptured{device, code, modifiers, device_name}));
  native.capturing_binding = false;
  native.capture_candidate.set(std::nullopt);
}

void input(Native& native, InputEffects& effects, InputEvent event) {
  if (event.code == input_engine::kDeviceLost) {
    lose_device(native, effects, event.device);
    return;
  }
  const DeviceKey key{event.device, event.code};
  const bool changed = native.pressed_keys.with([&](std::set<DeviceKey>& keys) {
    return event.pressed ? keys.insert(key).second : keys.erase(key) > 0;
  });
  // A press of a held key or a release of a key not held is a repeat.
  if (!changed) return;
  if (native.capturing_binding) {
    capture(native, effects, event);
    return;
  }
  dispatch(native, effects, event);
}

}  // namespace zorvel::desktop
