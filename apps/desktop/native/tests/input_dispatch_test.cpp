#include "tasks/input_dispatch.h"
#include "tasks/input_consumer.h"

#include <gtest/gtest.h>

#include "input_script.h"

namespace zorvel::desktop {
namespace {

using input_script::device;
using input_script::network;
using input_script::record;
using Lines = std::vector<std::string>;

constexpr std::uint16_t kF1 = 59, kF5 = 63, kLeftCtrl = 29;

Binding bind(const std::string& name, std::uint16_t code, std::string action, std::vector<std::uint16_t> mods = {}) {
  return Binding{device(name), code, std::move(action), std::move(mods)};
}

struct Case {
  const char* what;
  std::vector<Binding> bindings;
  Lines steps;
  Lines expected;
  char active = 'A';  // 0: none
  domain::PttMode mode = domain::PttMode::Hold;
  std::string allowed = "ABC";
  std::vector<base::json::Value> networks = {record('A', "alpha"), record('B', "bravo"), record('C', "charlie")};
  bool voice_activation = false;
  bool network_change_sound = false;
};

void run_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    input_script::Script script;
    script.native.preferences.with([&](Preferences& p) {
      p.bindings = c.bindings;
      p.mode = c.mode;
      p.voice_activation = c.voice_activation;
      p.network_change_sound = c.network_change_sound;
      if (c.active != 0) p.active_network = network(c.active);
    });
    script.native.networks.set(c.networks);
    script.effects.allowed = std::set<char>(c.allowed.begin(), c.allowed.end());
    EXPECT_EQ(script.run(c.steps), c.expected) << c.what;
  }
}

TEST(InputDispatch, HeldKeysBindingsAndPushToTalk) {
  const std::vector<Binding> f1_common = {bind("kbd1", kF1, "common")};
  const Case cases[] = {
      {"hold: a common key transmits on the active network while held",
       f1_common,
       {"kbd1 +59", "kbd1 -59"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "target none", "ptt-state null", "end: ptt none -, active A"}},
      {"auto-repeat, and a second press without a release, change nothing",
       f1_common,
       {"kbd1 +59", "kbd1 ~59", "kbd1 +59", "kbd1 -59", "kbd1 -59"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "target none", "ptt-state null", "end: ptt none -, active A"}},
      {"toggle: a press starts, a release only publishes, the next press stops",
       f1_common,
       {"kbd1 +59", "kbd1 -59", "kbd1 +59", "kbd1 -59"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "target A", R"(ptt-state "A")", "can_transmit A",
        "target none", "ptt-state null", "target none", "ptt-state null", "end: ptt none -, active A"},
       'A',
       domain::PttMode::Toggle},
      {"a modifier held on another device counts; the release fires after the modifier went",
       {bind("kbd1", kF1, "common", {kLeftCtrl})},
       {"kbd2 +29", "kbd1 +59", "kbd2 -29", "kbd1 -59"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "target none", "ptt-state null", "end: ptt none -, active A"}},
      {"right Ctrl is not left Ctrl; a release matches on device and code alone",
       {bind("kbd1", kF1, "common", {kLeftCtrl})},
       {"kbd1 +97", "kbd1 +59", "kbd1 -59"},
       {"target none", "ptt-state null", "end: ptt none -, active A"}},
      {"a modifier held on two devices stays held when one lets go",
       {bind("kbd1", kF1, "common", {kLeftCtrl})},
       {"kbd1 +29", "kbd2 +29", "kbd1 -29", "kbd1 +59"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "end: ptt A kbd1:59, active A"}},
      {"of two bindings on one key the first acts",
       {bind("kbd1", kF1, "bravo"), bind("kbd1", kF1, "common")},
       {"kbd1 +59"},
       {"can_transmit B", "target B", R"(ptt-state "B")", "end: ptt B kbd1:59, active A"}},
      {"two devices hold the same key: only the owner's release ends it",
       {bind("kbd1", kF1, "common"), bind("kbd2", kF1, "common")},
       {"kbd1 +59", "kbd2 +59", "kbd2 -59", "kbd1 -59"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "can_transmit A", "target A", R"(ptt-state "A")", "target A",
        R"(ptt-state "A")", "target none", "ptt-state null", "end: ptt none -, active A"}},
      {"a key bound on one device does nothing on another", f1_common, {"kbd2 +59", "kbd2 -59"},
       {"end: ptt none -, active A"}},
      {"a device lost mid-press ends the transmission and forgets its held keys",
       f1_common,
       {"kbd1 +59", "kbd1 gone", "kbd1 back", "kbd1 +59"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "target none", R"(input-disconnected {"device":"kbd1"})",
        "can_transmit A", "target A", R"(ptt-state "A")", "end: ptt A kbd1:59, active A"}},
      {"any lost device ends a transmission, also one it did not start",
       f1_common,
       {"kbd1 +59", "mouse gone"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "target none", R"(input-disconnected {"device":"mouse"})",
        "end: ptt none -, active A"}},
      {"push-to-talk on a given network, by its binding key",
       {bind("mouse", 272, "charlie")},
       {"mouse +272", "mouse -272"},
       {"can_transmit C", "target C", R"(ptt-state "C")", "target none", "ptt-state null", "end: ptt none -, active A"}},
      {"a binding key no network carries does nothing; its release still publishes",
       {bind("kbd1", kF1, "zulu")},
       {"kbd1 +59", "kbd1 -59"},
       {"target none", "ptt-state null", "end: ptt none -, active A"}},
      {"the first record with the binding key decides, even when its id is unusable",
       {bind("kbd1", kF1, "bravo")},
       {"kbd1 +59"},
       {"end: ptt none -, active A"},
       'A',
       domain::PttMode::Hold,
       "ABC",
       {{{"id", "not-a-uuid"}, {"binding_key", "bravo"}}, record('B', "bravo")}},
      {"a press where transmitting is not allowed is reported and the state published unchanged",
       {bind("kbd1", kF1, "bravo")},
       {"kbd1 +59"},
       {"can_transmit B", R"(voice-error "tx_denied")", "target none", "ptt-state null", "end: ptt none -, active A"},
       'A',
       domain::PttMode::Hold,
       "A"},
      {"toggle: a refused press does not end the running transmission",
       f1_common,
       {"kbd1 +59", "allow -", "kbd1 -59", "kbd1 +59"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "target A", R"(ptt-state "A")", "can_transmit A",
        R"(voice-error "tx_denied")", "target A", R"(ptt-state "A")", "end: ptt A kbd1:59, active A"},
       'A',
       domain::PttMode::Toggle},
      {"common without an active network does nothing", f1_common, {"kbd1 +59"}, {"end: ptt none -, active none"}, 0},
  };
  run_cases(cases);
}

TEST(InputDispatch, NextAndPreviousNetwork) {
  const std::vector<Binding> keys = {bind("kbd1", 106, "next"), bind("kbd1", 105, "previous")};
  auto switched = [](char to) {
    return Lines{"voice target none", "target none", std::string("active-network \"") + to + "\"", "save",
                 std::string("end: ptt none -, active ") + to};
  };
  const Case cases[] = {
      {"next from B selects C", keys, {"kbd1 +106"}, switched('C'), 'B'},
      {"next from C wraps to A", keys, {"kbd1 +106"}, switched('A'), 'C'},
      {"previous from A wraps to C", keys, {"kbd1 +105"}, switched('C'), 'A'},
      {"previous from C selects B", keys, {"kbd1 +105"}, switched('B'), 'C'},
      {"next without an active network selects the second", keys, {"kbd1 +106"}, switched('B'), 0},
      {"previous without an active network selects the last", keys, {"kbd1 +105"}, switched('C'), 0},
      {"next from a network not in the list counts from the first", keys, {"kbd1 +106"}, switched('B'), 'D'},
      {"records without a usable id are skipped",
       keys,
       {"kbd1 +106"},
       switched('C'),
       'A',
       domain::PttMode::Hold,
       "ABC",
       {record('A', "alpha"), {{"id", 5}}, {{"binding_key", "x"}}, record('C', "charlie")}},
      {"a single network: next keeps it", keys, {"kbd1 +106"}, switched('A'), 0, domain::PttMode::Hold, "ABC",
       {record('A', "alpha")}},
      {"no networks: nothing happens", keys, {"kbd1 +106"}, {"end: ptt none -, active B"}, 'B',
       domain::PttMode::Hold, "ABC", {}},
      {"the release of a switch key goes the release way",
       keys,
       {"kbd1 +106", "kbd1 -106"},
       {"voice target none", "target none", R"(active-network "C")", "save", "target none", "ptt-state null",
        "end: ptt none -, active C"},
       'B'},
      {"a switch ends push-to-talk, moves voice activation and plays the cue after the save",
       keys,
       {"screen +", "kbd1 +106"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "reply null", "voice target B", "target none",
        R"(active-network "B")", "save", "tone", "end: ptt none -, active B"},
       'A',
       domain::PttMode::Hold,
       "ABC",
       {record('A', "alpha"), record('B', "bravo"), record('C', "charlie")},
       true,
       true},
  };
  run_cases(cases);
}

std::string captured(const std::string& device, std::uint16_t code, const std::string& device_name,
                     const std::string& key_name, const std::string& modifier_names, const std::string& modifiers) {
  return "binding-captured {\"code\":" + std::to_string(code) + ",\"device\":\"" + device +
         "\",\"device_name\":" + device_name + ",\"key_name\":\"" + key_name + "\",\"modifier_names\":" +
         modifier_names + ",\"modifiers\":" + modifiers + ",\"shortcut\":null}";
}

TEST(InputDispatch, BindingCapture) {
  const std::vector<Binding> f1_common = {bind("kbd1", kF1, "common")};
  const Lines start = {"target none", "reply null"};
  auto with_start = [&](Lines rest) {
    rest.insert(rest.begin(), start.begin(), start.end());
    return rest;
  };
  const Case cases[] = {
      {"a key with a modifier held",
       {},
       {"capture on", "kbd1 +29", "kbd1 +63", "kbd1 -63", "kbd1 -29"},
       with_start({captured("kbd1", kF5, R"("Keyboard One")", "F5", R"(["LEFTCTRL"])", "[29]"),
                   "end: ptt none -, active A"})},
      {"a modifier pressed and released alone",
       {},
       {"capture on", "kbd1 +29", "kbd1 -29"},
       with_start({captured("kbd1", 29, R"("Keyboard One")", "LEFTCTRL", "[]", "[]"), "end: ptt none -, active A"})},
      {"of two modifiers the last pressed is the binding once released",
       {},
       {"capture on", "kbd1 +29", "kbd1 +42", "kbd1 -29", "kbd1 -42"},
       with_start({captured("kbd1", 42, R"("Keyboard One")", "LEFTSHIFT", "[]", "[]"), "end: ptt none -, active A"})},
      {"modifiers of every device, ascending, without repeats; an unlisted device has no name",
       {},
       {"capture on", "kbd2 +42", "kbd1 +29", "kbd2 +29", "mouse +272"},
       with_start({captured("mouse", 272, "null", "LEFT", R"(["LEFTCTRL","LEFTSHIFT"])", "[29,42]"),
                   "end: ptt none -, active A"})},
      {"a bound key is captured instead of acting",
       f1_common,
       {"capture on", "kbd1 +59", "kbd1 -59"},
       with_start({captured("kbd1", kF1, R"("Keyboard One")", "F1", "[]", "[]"), "target none", "ptt-state null",
                   "end: ptt none -, active A"})},
      {"during a capture other releases do nothing",
       {},
       {"kbd1 +30", "capture on", "kbd1 +29", "kbd1 -30", "kbd2 -29", "kbd1 -29"},
       with_start({captured("kbd1", 29, R"("Keyboard One")", "LEFTCTRL", "[]", "[]"), "end: ptt none -, active A"})},
      {"starting a capture ends a transmission",
       f1_common,
       {"kbd1 +59", "capture on"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "target none", "reply null", "end: ptt none -, active A"}},
      {"cancel: a pending modifier is forgotten and keys act again",
       f1_common,
       {"capture on", "kbd1 +29", "capture off", "kbd1 -29", "kbd1 +59"},
       with_start({"target none", "reply null", "can_transmit A", "target A", R"(ptt-state "A")",
                   "end: ptt A kbd1:59, active A"})},
      {"a new capture starts without the pending modifier",
       {},
       {"capture on", "kbd1 +29", "capture on", "kbd1 -29", "kbd1 +63"},
       with_start({"target none", "reply null", captured("kbd1", kF5, R"("Keyboard One")", "F5", "[]", "[]"),
                   "end: ptt none -, active A"})},
      {"a capture waits for its key however long the page keeps the dialog open",
       f1_common,
       {"capture on", "wait 3600", "kbd1 +59", "kbd1 -59"},
       with_start({captured("kbd1", kF1, R"("Keyboard One")", "F1", "[]", "[]"), "target none", "ptt-state null",
                   "end: ptt none -, active A"})},
      {"with no readable device the capture is refused at once and keys keep acting",
       f1_common,
       {"kbd1 +59", "devices none", "capture on", "kbd1 -59", "kbd1 +59"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "target none", "reply input_unavailable", "target none",
        "ptt-state null", "can_transmit A", "target A", R"(ptt-state "A")", "end: ptt A kbd1:59, active A"}},
      {"a device lost during a capture: its keys are dropped, the capture goes on",
       {},
       {"capture on", "kbd1 +29", "kbd1 gone", "kbd2 +63"},
       with_start({"target none", R"(input-disconnected {"device":"kbd1"})",
                   captured("kbd2", kF5, R"("Keyboard Two")", "F5", "[]", "[]"), "end: ptt none -, active A"})},
  };
  run_cases(cases);
}

TEST(InputDispatch, TheConsumerThreadHandlesEventsInOrderUntilTheChannelCloses) {
  auto native = std::make_shared<Native>(Native::Parts{});
  native->preferences.with([](Preferences& p) {
    p.bindings = {bind("kbd1", kF1, "common")};
    p.active_network = network('A');
  });
  auto [sender, receiver] = input_engine::make_input_channel();
  for (int i = 0; i < 3; ++i) {
    sender.send({device("kbd1"), kF1, true});
    sender.send({device("kbd1"), kF1, false});
  }
  sender.send({device("kbd1"), kF1, true});
  { auto closed = std::move(sender); }
  // Without an engine nothing may transmit: every press is refused.
  std::thread consumer(input_consumer, std::move(receiver), native);
  consumer.join();
  EXPECT_FALSE(native->ptt.get().active());
  EXPECT_EQ(native->pressed_keys.get(), (std::set<DeviceKey>{{device("kbd1"), kF1}}));
}

}  // namespace
}  // namespace zorvel::desktop
