// The HUD's pure rules: trusted colours, fonts, clamps, margins, the sheet and the status line.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "overlay/smoke.h"
#include "overlay/style.h"

namespace zorvel::desktop::overlay {
namespace {

TEST(OverlaySafeColor, OnlySevenCharacterHexColoursPass) {
  struct Case {
    std::string value;
    bool passes;
  };
  const Case cases[] = {
      {"#10181e", true},   {"#A1b2C3", true},   {"#FFFFFF", true},    {"#000000", true},
      {"#fff", false},     {"#10181e ", false}, {" #10181e", false},  {"010181e", false},
      {"#10181g", false},  {"#12345z", false},  {"", false},          {"#", false},
      {"#10181e0", false}, {"#10181eff", false}, {"rgba(0,0,0)", false}, {std::string("#10\0" "81e", 7), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_color(c.value, "#e5c572"), c.passes ? c.value : "#e5c572") << '"' << c.value << '"';
  }
}

TEST(OverlayFontFamily, OnlyExactNamesSelectAFamily) {
  const std::pair<const char*, const char*> cases[] = {
      {"monospace", "monospace"}, {"serif", "serif"},          {"sans", "sans-serif"}, {"Serif", "sans-serif"},
      {"Monospace", "sans-serif"}, {"serif ", "sans-serif"},   {"", "sans-serif"},     {"cursive", "sans-serif"},
      {"sans-serif", "sans-serif"}, {"x; } * { color: red", "sans-serif"},
  };
  for (const auto& [font, family] : cases) EXPECT_EQ(font_family(font), family) << font;
}

TEST(OverlayBackground, ColourPairsAndClampedOpacityWithThreeDecimals) {
  struct Case {
    std::string background;
    double opacity;
    bool show;
    std::string expected;
  };
  const Case cases[] = {
      {"#10181e", 0.92, true, "rgba(16, 24, 30, 0.920)"},
      {"#FFffFF", 1.0, true, "rgba(255, 255, 255, 1.000)"},
      {"#000000", 0.05, true, "rgba(0, 0, 0, 0.200)"},
      {"#000000", 1.5, true, "rgba(0, 0, 0, 1.000)"},
      {"#0a0B0c", 0.2, true, "rgba(10, 11, 12, 0.200)"},
      {"#102030", 0.5556, true, "rgba(16, 32, 48, 0.556)"},
      {"#102030", -3.0, true, "rgba(16, 32, 48, 0.200)"},
      {"#102030", std::numeric_limits<double>::quiet_NaN(), true, "rgba(16, 32, 48, 0.200)"},
      {"nonsense", 0.92, true, "rgba(16, 24, 30, 0.920)"},
      {"#fff", 0.92, true, "rgba(16, 24, 30, 0.920)"},
      {"#ffffff", 0.92, false, "transparent"},
      {"nonsense", 0.92, false, "transparent"},
  };
  for (const auto& c : cases) {
    OverlayOptions options;
    options.background = c.background;
    options.opacity = c.opacity;
    options.show_background = c.show;
    EXPECT_EQ(background_value(options), c.expected) << c.background << " " << c.opacity;
  }
}

TEST(OverlayStyleSheet, DefaultOptionsGiveTheFullSheet) {
  EXPECT_EQ(style_sheet(OverlayOptions::defaults()),
            "#zorvel-hud { background: rgba(16, 24, 30, 0.920); color: #f3efe4; padding: 16px; border: 1px solid "
            "#e5c572; border-radius: 10px; font-family: sans-serif; } #zorvel-hud label { color: #f3efe4; } "
            "#zorvel-hud .title { color: #f3efe4; font-weight: bold; } .resize-handle { color: #e5c572; background: "
            "rgba(0, 0, 0, 0.55); padding: 4px; font-size: 16px; font-weight: bold; }");
}

TEST(OverlayStyleSheet, BorderTextAndHandleColours) {
  struct Case {
    std::string border;
    bool show_border;
    std::string text;
    std::string border_value;
    std::string handle;
    std::string text_value;
  };
  const Case cases[] = {
      {"#123456", true, "#abcdef", "#123456", "#123456", "#abcdef"},
      {"#123456", false, "#abcdef", "transparent", "#123456", "#abcdef"},
      {"red", true, "white", "#e5c572", "#e5c572", "#f3efe4"},
      {"red", false, "#ABCDEF", "transparent", "#e5c572", "#ABCDEF"},
  };
  for (const auto& c : cases) {
    OverlayOptions options;
    options.border = c.border;
    options.show_border = c.show_border;
    options.text = c.text;
    EXPECT_EQ(border_value(options), c.border_value);
    const std::string sheet = style_sheet(options);
    EXPECT_NE(sheet.find("border: 1px solid " + c.border_value + ";"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find(".resize-handle { color: " + c.handle + ";"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("#zorvel-hud label { color: " + c.text_value + "; }"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("#zorvel-hud .title { color: " + c.text_value + ";"), std::string::npos) << sheet;
  }
}

TEST(OverlayStyleSheet, OptionTextsNeverReachTheSheet) {
  OverlayOptions options;
  options.background = "#000000; } * { background: red";
  options.text = "#fff } window { opacity: 0";
  options.border = "</style>";
  options.font = "serif; } * { font-size: 90px";
  const std::string sheet = style_sheet(options);
  for (const char* fragment : {"red", "opacity", "</style>", "90px"}) {
    EXPECT_EQ(sheet.find(fragment), std::string::npos) << fragment;
  }
}

TEST(OverlayStyleSheet, DecimalCommaLocaleDoesNotChangeNumbers) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "fr_FR.UTF-8"), nullptr) << "scripts/setup.sh generates fr_FR.UTF-8";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  OverlayOptions options;
  options.opacity = 0.5;
  const std::string value = background_value(options);
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_STREQ(probe, "0,5") << "the locale should write a decimal comma";
  EXPECT_EQ(value, "rgba(16, 24, 30, 0.500)");
}

TEST(OverlayPanelSize, ClampedThenTruncated) {
  struct Case {
    double width, height;
    PanelSize expected;
  };
  const Case cases[] = {
      {10, 5000, {40, 2000}},   {2500.9, 260, {2000, 260}}, {239.7, 24.99, {239, 24}},
      {380, 260, {380, 260}},   {40, 24, {40, 24}},         {-1e300, 1e300, {40, 2000}},
      {std::nan(""), std::nan(""), {40, 24}},
  };
  for (const auto& c : cases) {
    OverlayOptions options;
    options.width = c.width;
    options.height = c.height;
    EXPECT_EQ(panel_size(options), c.expected) << c.width << " x " << c.height;
  }
}

TEST(OverlayTextScale, ClampedToHalfAndTwoAndAHalf) {
  const std::pair<double, double> cases[] = {{3.0, 2.5}, {0.1, 0.5}, {1.0, 1.0}, {2.5, 2.5}, {0.5, 0.5}, {1.25, 1.25}};
  for (const auto& [input, expected] : cases) {
    OverlayOptions options;
    options.text_scale = input;
    EXPECT_DOUBLE_EQ(text_scale(options), expected) << input;
  }
}

TEST(OverlayMonitorMargins, FromTheMonitorOriginNeverNegative) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int32_t x, y, monitor_x, monitor_y;
    Margins expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0, {0, 0}},
      {1920, 0, 1920, 0, {0, 0}},
      {2020, 40, 1920, 0, {100, 40}},
      {1900, 50, 1920, 0, {0, 50}},
      {-10, -20, 0, 0, {0, 0}},
      {max, max, min, min, {max, max}},
      {min, 5, max, 0, {0, 5}},
      {-1000, -700, -1280, -800, {280, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor_margins(c.x, c.y, c.monitor_x, c.monitor_y), c.expected)
        << c.x << "," << c.y << " on " << c.monitor_x << "," << c.monitor_y;
  }
}

TEST(OverlayStatusLine, FieldsInOrder) {
  struct Case {
    SmokeStatus status;
    std::string expected;
  };
  const Case cases[] = {
      {{true, "X11", false, false, 380, 260},
       "overlay_mapped=true backend=X11 wayland=false session_wayland=false size=(380, 260)\n"},
      {{true, "Wayland · layer-shell", true, true, 40, 2000},
       "overlay_mapped=true backend=Wayland · layer-shell wayland=true session_wayland=true size=(40, 2000)\n"},
      {{false, "XWayland", false, true, 1, 1},
       "overlay_mapped=false backend=XWayland wayland=false session_wayland=true size=(1, 1)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line(c.status), c.expected);
}

}  // namespace
}  // namespace zorvel::desktop::overlay
