#pragma once
// Scripted key changes for the tests of input dispatch, binding capture and
// the push-to-talk commands: scripted devices are read by the real listener,
// its events cross the real channel and reach Native's input handler on the
// test's thread, one step at a time. Every effect is recorded as a line.

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/ptt_commands.h"
#include "scripted_source.h"
#include "state/native.h"
#include "tasks/input_dispatch.h"
#include "tasks/input_effects.h"
#include "zorvel/input-engine/listener.h"

namespace zorvel::desktop::input_script {

using Clock = std::chrono::steady_clock;

// Networks A, B, C, D, by letter.
inline base::Uuid network(char letter) {
  const std::string hex(8, static_cast<char>(std::tolower(letter)));
  return *base::Uuid::parse(hex + "-" + hex.substr(0, 4) + "-4" + hex.substr(0, 3) + "-8" + hex.substr(0, 3) + "-" +
                            hex + hex.substr(0, 4));
}

// The id of a scripted device ("kbd1", "kbd2", "mouse", "pad"): its physical path is its name.
inline std::string device(const std::string& name) { return "evdev:0001:0001::" + name; }

// Names for ids in recorded lines: network ids become their letter, device ids their name.
inline std::string shortened(std::string text) {
  for (const char letter : std::string("ABCD")) {
    const std::string id = network(letter).to_string();
    for (auto at = text.find(id); at != std::string::npos; at = text.find(id)) text.replace(at, id.size(), 1, letter);
  }
  const std::string prefix = device("");
  for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix)) text.erase(at, prefix.size());
  return text;
}

inline std::string target_text(const std::optional<base::Uuid>& target) {
  return target ? shortened(target->to_string()) : "none";
}

class RecordingEffects final : public InputEffects {
 public:
  bool can_transmit(const base::Uuid& n) override {
    calls.push_back("can_transmit " + target_text(n));
    return allowed.contains(shortened(n.to_string())[0]);
  }
  void set_target(Target n) override { calls.push_back("target " + target_text(n)); }
  void set_voice_target(Target n) override { calls.push_back("voice target " + target_text(n)); }
  void play_network_change_tone() override { calls.push_back("tone"); }
  void emit(std::string_view event, std::string_view payload) override {
    calls.push_back(std::string(event) + " " + shortened(std::string(payload)));
  }
  void save_preferences() override { calls.push_back("save"); }
  std::vector<input_engine::DeviceInfo> devices() override { return listed; }

  std::set<char> allowed;  // networks the engine may transmit on
  std::vector<input_engine::DeviceInfo> listed;
  Clock::time_point clock = Clock::now();
  std::vector<std::string> calls;
};

// A network record as the backend sync leaves it.
inline base::json::Value record(char letter, const std::string& binding_key, bool tx = true) {
  return {{"id", network(letter).to_string()}, {"binding_key", binding_key}, {"tx", tx}};
}

class Script {
 public:
  Script() {
    for (const char* name : {"kbd1", "kbd2", "mouse"}) plug(name);
    effects.listed = {{device("kbd1"), "Keyboard One", true}, {device("kbd2"), "Keyboard Two", true}};
    listener_.step(effects.clock, send_);  // the first scan opens them
  }

  // Steps:
  //   "<device> +<code>" press, "-<code>" release, "~<code>" auto-repeat
  //   "<device> gone" unplugged, "<device> back" plugged in again (found by the next scan)
  //   "screen +" / "screen -"   the ptt command; its reply is recorded
  //   "capture on" / "capture off"
  //   "devices none"             the device list comes back empty (no node readable)
  //   "allow <letters>"          the networks the engine may transmit on from now on ("allow -": none)
  //   "wait <seconds>s"
  // Answers what was recorded during the step.
  std::vector<std::string> run(const std::string& step) {
    effects.calls.clear();
    std::istringstream words(step);
    std::string subject, verb;
    words >> subject >> verb;
    if (subject == "screen") {
      reply(ptt_commands::ptt(native, effects, verb == "+"));
    } else if (subject == "capture") {
      reply(ptt_commands::capture_binding(native, effects, verb == "on"));
    } else if (subject == "devices") {
      effects.listed.clear();
    } else if (subject == "allow") {
      effects.allowed = std::set<char>(verb.begin(), verb.end());
    } else if (subject == "wait") {
      effects.clock += std::chrono::seconds(std::stoi(verb));
    } else if (verb == "gone") {
      source_.unplug(node(subject));
      poll();
      poll();  // what was read comes first, the loss on the next fetch
    } else if (verb == "back") {
      plug(subject);
      effects.clock += input_engine::Listener::kRescanPeriod + std::chrono::milliseconds(1);
      poll();
    } else {
      const std::int32_t value = verb[0] == '+' ? 1 : verb[0] == '-' ? 0 : 2;
      source_.key(node(subject), static_cast<std::uint16_t>(std::stoi(verb.substr(1))), value);
      poll();
    }
    return effects.calls;
  }

  // Every step in turn; all that was recorded, then a line for the state
  // left: "end: ptt <target> <owner>, active <network>".
  std::vector<std::string> run(const std::vector<std::string>& steps) {
    std::vector<std::string> all;
    for (const std::string& step : steps) {
      auto calls = run(step);
      all.insert(all.end(), calls.begin(), calls.end());
    }
    const domain::Ptt ptt = native.ptt.get();
    const auto active = native.preferences.get().active_network;
    all.push_back("end: ptt " + target_text(ptt.target) + " " + shortened(ptt.owner.value_or("-")) + ", active " +
                  target_text(active));
    return all;
  }

  Native native{Native::Parts{}};
  RecordingEffects effects;

 private:
  static std::string node(const std::string& name) {
    static const std::map<std::string, std::string> nodes = {
        {"kbd1", "/dev/input/event1"}, {"kbd2", "/dev/input/event2"}, {"mouse", "/dev/input/event3"}};
    return nodes.at(name);
  }
  void plug(const std::string& name) {
    source_.plug(node(name), {.vendor = 1, .product = 1, .name = name, .phys = name});
  }
  void poll() {
    effects.clock += std::chrono::milliseconds(5);
    listener_.step(effects.clock, send_);
    while (receiver_.queued() > 0) input(native, effects, *receiver_.receive());
  }
  void reply(const CommandResult& result) { effects.calls.push_back("reply " + (result ? *result : result.error().code)); }

  input_engine::testing::ScriptedSource source_;
  input_engine::Listener listener_{source_, effects.clock};
  std::pair<input_engine::InputSender, input_engine::InputReceiver> channel_ = input_engine::make_input_channel();
  input_engine::InputSender& sender_ = channel_.first;
  input_engine::InputReceiver& receiver_ = channel_.second;
  input_engine::Listener::Send send_ = [this](input_engine::InputEvent e) { sender_.send(std::move(e)); };
};

}  // namespace zorvel::desktop::input_script
