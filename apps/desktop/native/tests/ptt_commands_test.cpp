#include "commands/ptt_commands.h"

#include <gtest/gtest.h>

#include "input_script.h"

namespace zorvel::desktop::ptt_commands {
namespace {

using input_script::device;
using input_script::network;
using Lines = std::vector<std::string>;

TEST(PttCommand, TheOnScreenButton) {
  struct Case {
    const char* what;
    Lines steps;
    Lines expected;
    char active = 'A';
    domain::PttMode mode = domain::PttMode::Hold;
    std::string allowed = "AB";
  };
  const Case cases[] = {
      {"hold: press and release",
       {"screen +", "screen -"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "reply null", "target none", "ptt-state null", "reply null",
        "end: ptt none -, active A"}},
      {"hold: a second press answers and publishes again",
       {"screen +", "screen +"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "reply null", "can_transmit A", "target A",
        R"(ptt-state "A")", "reply null", "end: ptt A screen, active A"}},
      {"no active network: a press and a release fail and change nothing",
       {"screen +", "screen -"},
       {"reply network_required", "reply network_required", "end: ptt none -, active none"},
       0},
      {"a refused press tells neither the engine nor the page",
       {"screen +"},
       {"can_transmit A", "reply tx_denied", "end: ptt none -, active A"},
       'A',
       domain::PttMode::Hold,
       "B"},
      {"toggle: a press starts, a release is ignored but published, the next press stops",
       {"screen +", "screen -", "screen +"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "reply null", "target A", R"(ptt-state "A")", "reply null",
        "can_transmit A", "target none", "ptt-state null", "reply null", "end: ptt none -, active A"},
       'A',
       domain::PttMode::Toggle},
      {"toggle: a refused press keeps the transmission running",
       {"screen +", "allow -", "screen +"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "reply null", "can_transmit A", "reply tx_denied",
        "end: ptt A screen, active A"},
       'A',
       domain::PttMode::Toggle},
      {"hold: the screen keeps its transmission against a device key on another network",
       {"screen +", "kbd1 +59", "kbd1 -59", "screen -"},
       {"can_transmit A", "target A", R"(ptt-state "A")", "reply null", "can_transmit B", "target A",
        R"(ptt-state "A")", "target A", R"(ptt-state "A")", "target none", "ptt-state null", "reply null",
        "end: ptt none -, active A"}},
      {"hold: the screen's release leaves a device key's transmission",
       {"kbd1 +59", "screen -", "kbd1 -59"},
       {"can_transmit B", "target B", R"(ptt-state "B")", "target B", R"(ptt-state "B")", "reply null", "target none",
        "ptt-state null", "end: ptt none -, active A"}},
  };
  for (const Case& c : cases) {
    input_script::Script script;
    script.native.preferences.with([&](Preferences& p) {
      p.bindings = {Binding{device("kbd1"), 59, "bravo"}};
      p.mode = c.mode;
      if (c.active != 0) p.active_network = network(c.active);
    });
    script.native.networks.set({input_script::record('A', "alpha"), input_script::record('B', "bravo")});
    script.effects.allowed = std::set<char>(c.allowed.begin(), c.allowed.end());
    EXPECT_EQ(script.run(c.steps), c.expected) << c.what;
  }
}

TEST(PttCommand, InputDevicesAnswersTheListAsJson) {
  // This machine's list may be empty; whatever it holds is a JSON array of devices.
  const CommandResult reply = input_devices();
  ASSERT_TRUE(reply);
  const auto parsed = base::json::parse(*reply);
  ASSERT_TRUE(parsed && parsed->is_array()) << *reply;
  for (const auto& entry : *parsed) EXPECT_EQ(entry.size(), 3u) << *reply;
}

}  // namespace
}  // namespace zorvel::desktop::ptt_commands
