#include "zorvel/input-engine/key_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvel::input_engine {
namespace {

TEST(KeyName, NamesByCode) {
  struct Case {
    std::uint16_t code;
    const char* name;
  };
  const Case cases[] = {
      // letters, digits, keys
      {30, "A"}, {44, "Z"}, {16, "Q"}, {2, "1"}, {11, "0"}, {1, "ESC"}, {57, "SPACE"}, {28, "ENTER"},
      {59, "F1"}, {63, "F5"}, {88, "F12"}, {183, "F13"}, {194, "F24"}, {82, "KP0"}, {113, "MUTE"},
      {0, "RESERVED"}, {152, "COFFEE"}, {240, "UNKNOWN"}, {353, "SELECT"},
      // the eight modifiers
      {29, "LEFTCTRL"}, {97, "RIGHTCTRL"}, {42, "LEFTSHIFT"}, {54, "RIGHTSHIFT"}, {56, "LEFTALT"},
      {100, "RIGHTALT"}, {125, "LEFTMETA"}, {126, "RIGHTMETA"},
      // mouse buttons, the specific name of a shared code
      {272, "LEFT"}, {273, "RIGHT"}, {274, "MIDDLE"}, {275, "SIDE"}, {276, "EXTRA"},
      // controllers, pens, pads
      {256, "0"}, {288, "TRIGGER"}, {304, "SOUTH"}, {305, "EAST"}, {307, "NORTH"}, {308, "WEST"},
      {320, "TOOL PEN"}, {330, "TOUCH"}, {336, "GEAR DOWN"}, {544, "DPAD UP"}, {704, "TRIGGER HAPPY1"},
      {743, "TRIGGER HAPPY40"},
      // codes without a name: gaps, names newer than the table, past the end
      {84, "unknown key: 84"}, {195, "unknown key: 195"}, {329, "unknown key: 329"}, {444, "unknown key: 444"},
      {656, "unknown key: 656"}, {744, "unknown key: 744"}, {65535, "unknown key: 65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_name(c.code), c.name) << c.code;
}

TEST(KeyName, ExactlyTheNamedCodesHaveNames) {
  int named = 0;
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    const bool has = named_key(static_cast<std::uint16_t>(code));
    named += has;
    const std::string name = key_name(static_cast<std::uint16_t>(code));
    EXPECT_EQ(name.starts_with(kUnknownKeyPrefix), !has) << code;
    if (has) {
      EXPECT_EQ(name.find('_'), std::string::npos) << code;
      EXPECT_FALSE(name.starts_with("KEY") && name.size() > 3 && name[3] == ' ') << code;
    }
  }
  EXPECT_EQ(named, 548);
}

TEST(KeyName, AListKeepsItsOrder) {
  const std::vector<std::uint16_t> codes = {42, 29, 744};
  EXPECT_EQ(key_names(codes), (std::vector<std::string>{"LEFTSHIFT", "LEFTCTRL", "unknown key: 744"}));
  EXPECT_EQ(key_names({}), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorvel::input_engine
