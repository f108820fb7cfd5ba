#include "state/binding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorvel::desktop {
namespace {

// The compact text of the binding read from `text`, or "!" and the error
// code and message.
std::string read_binding(std::string_view text) {
  const auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  const auto binding = json::read<Binding>(*value);
  if (!binding) return "!" + binding.error().code + " " + binding.error().message;
  return json::to_compact(*binding);
}

TEST(Binding, ReadsObjectAndSequenceForms) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"device": "kbd", "code": 57, "action": "common"})",
       R"({"device":"kbd","code":57,"action":"common","modifiers":[],"modifier_names":[],"shortcut":null,"device_name":null,"key_name":null})"},
      {R"({"device": "", "code": 0, "action": "mute", "page_only": {"x": 1}})",
       R"({"device":"","code":0,"action":"mute","modifiers":[],"modifier_names":[],"shortcut":null,"device_name":null,"key_name":null})"},
      {R"({"device":"d","code":65535,"action":"next","modifiers":[29,42],"modifier_names":["LEFTCTRL"],"shortcut":"Ctrl+Space","device_name":"Keyboard","key_name":"SPACE"})",
       R"({"device":"d","code":65535,"action":"next","modifiers":[29,42],"modifier_names":["LEFTCTRL"],"shortcut":"Ctrl+Space","device_name":"Keyboard","key_name":"SPACE"})"},
      {R"(["kbd", 57, "next"])",
       R"({"device":"kbd","code":57,"action":"next","modifiers":[],"modifier_names":[],"shortcut":null,"device_name":null,"key_name":null})"},
      {R"(["kbd", 57, "next", [29], ["LEFTCTRL"], null, null, null])",
       R"({"device":"kbd","code":57,"action":"next","modifiers":[29],"modifier_names":["LEFTCTRL"],"shortcut":null,"device_name":null,"key_name":null})"},

      {R"({"device": "kbd", "code": 57})", R"(!missing_field missing field "action")"},
      {R"({"action": "common"})", R"(!missing_field missing field "device")"},
      {R"({"device": "kbd", "action": "common"})", R"(!missing_field missing field "code")"},
      {R"({"device": "kbd", "code": 65536, "action": "common"})",
       "!invalid_value at code: invalid value: found integer 65536, expected an integer from 0 to 65535"},
      {R"({"device": "kbd", "code": -1, "action": "common"})",
       "!invalid_value at code: invalid value: found integer -1, expected an integer from 0 to 65535"},
      {R"({"device": "kbd", "code": 57.0, "action": "common"})",
       "!invalid_type at code: invalid type: found floating-point number 57.0, expected an integer from 0 to 65535"},
      {R"({"device": null, "code": 57, "action": "common"})",
       "!invalid_type at device: invalid type: found null, expected a string"},
      {R"({"device": "kbd", "code": 57, "action": "common", "modifiers": null})",
       "!invalid_type at modifiers: invalid type: found null, expected an array"},
      {R"({"device": "kbd", "code": 57, "action": "common", "modifiers": [29, 70000]})",
       "!invalid_value at modifiers[1]: invalid value: found integer 70000, expected an integer from 0 to 65535"},
      {R"({"device": "kbd", "code": 57, "action": "common", "modifier_names": [null]})",
       "!invalid_type at modifier_names[0]: invalid type: found null, expected a string"},
      {R"({"device": "kbd", "code": 57, "action": "common", "key_name": 5})",
       "!invalid_type at key_name: invalid type: found integer 5, expected a string"},
      {R"(["kbd", 57])",
       "!invalid_length invalid length: found array of 2 elements, expected at least 3 elements: field 3 (action) is required"},
      {R"(["kbd", 57, "next", [], [], null, null, null, null])",
       "!invalid_length invalid length: found array of 9 elements, expected at most 8 elements"},
      {R"("kbd")", R"(!invalid_type invalid type: found string "kbd", expected a Binding object or array)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_binding(c.input), c.expected) << c.input;
}

TEST(Binding, ListReadsInOrderAndFailsOnTheFirstBadElement) {
  const auto list = json::read<std::vector<Binding>>(
      *json::parse(R"([["a", 1, "common"], {"device": "b", "code": 2, "action": "x"}, ["a", 1, "common"]])"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].device, "b");
  EXPECT_EQ((*list)[0], (*list)[2]);

  const auto refused = json::read<std::vector<Binding>>(*json::parse(R"([["a", 1, "common"], {"device": "b"}])"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, R"(at [1]: missing field "code")");
  EXPECT_FALSE(json::read<std::vector<Binding>>(*json::parse("null")).has_value());
}

TEST(Binding, WrittenFormsReadBackEqual) {
  const Binding bindings[] = {
      {"kbd", 57, "common", {}, {}, std::nullopt, std::nullopt, std::nullopt},
      {"usb-0:1.2-event-joystick", 288, "5f0e\"\\\n", {29, 56}, {"LEFTCTRL", "LEFTALT"}, "", "Pad \xc3\xa9", "TRIGGER"},
  };
  for (const Binding& b : bindings) {
    for (const std::string& text : {json::to_compact(b), json::to_pretty(b), json::to_compact(json::to_value(b))}) {
      const auto back = json::read<Binding>(*json::parse(text));
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(*back, b) << text;
    }
  }
  EXPECT_EQ(json::to_compact(json::to_value(bindings[0])),
            R"({"action":"common","code":57,"device":"kbd","device_name":null,"key_name":null,"modifier_names":[],"modifiers":[],"shortcut":null})");
}

}  // namespace
}  // namespace zorvel::desktop
