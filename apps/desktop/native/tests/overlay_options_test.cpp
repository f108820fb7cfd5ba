#include "state/overlay_options.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorvel::desktop {
namespace {

constexpr std::string_view default_text =
    R"({"locked":true,"width":380.0,"height":260.0,"text_scale":1.0,"opacity":0.92,"x":24,"y":24,)"
    R"("background":"#10181e","show_background":true,"text":"#f3efe4","border":"#e5c572","show_border":true,"font":"sans"})";

std::expected<OverlayOptions, base::Error> read_options(std::string_view text) {
  const auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return json::read<OverlayOptions>(*value);
}

// The compact text of the options read from `text`, or "!" and the error
// code and message.
std::string read_as_text(std::string_view text) {
  const auto options = read_options(text);
  if (!options) return "!" + options.error().code + " " + options.error().message;
  return json::to_compact(*options);
}

TEST(OverlayOptions, DefaultRecordIsWrittenInDeclaredOrder) {
  EXPECT_EQ(json::to_compact(OverlayOptions::defaults()), default_text);
  EXPECT_EQ(default_overlay_background(), "#10181e");
  EXPECT_EQ(default_overlay_text(), "#f3efe4");
  EXPECT_EQ(default_overlay_border(), "#e5c572");
  EXPECT_EQ(default_overlay_font(), "sans");
}

TEST(OverlayOptions, ReadsObjectAndSequenceForms) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"locked": false, "opacity": 0.5, "x": 10, "y": -40})",
       R"({"locked":false,"width":380.0,"height":260.0,"text_scale":1.0,"opacity":0.5,"x":10,"y":-40,)"
       R"("background":"#10181e","show_background":true,"text":"#f3efe4","border":"#e5c572","show_border":true,"font":"sans"})"},
      {R"({"locked": true, "opacity": 1, "x": 0, "y": 0, "width": 500, "background": "red", "border": "", "font": "Noto Sans"})",
       R"({"locked":true,"width":500.0,"height":260.0,"text_scale":1.0,"opacity":1.0,"x":0,"y":0,)"
       R"("background":"red","show_background":true,"text":"#f3efe4","border":"","show_border":true,"font":"Noto Sans"})"},
      {R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24, "accent": "#00ff00"})",
       R"({"locked":true,"width":380.0,"height":260.0,"text_scale":1.0,"opacity":0.92,"x":24,"y":24,)"
       R"("background":"#10181e","show_background":true,"text":"#00ff00","border":"#e5c572","show_border":true,"font":"sans"})"},
      {R"([true, null, 380, 260, 1, 0.92, 24, 24])", default_text},
      {R"([true, 1.5, 380, 260, 1, 0.92, 24, 24, "#10181e", true, "#f3efe4", "#e5c572", true, "sans"])", default_text},

      {R"({"locked": true, "x": 24, "y": 24})", R"(!missing_field missing field "opacity")"},
      {R"({"opacity": 0.9})", R"(!missing_field missing field "locked")"},
      {R"({"locked": true, "opacity": 0.9, "y": 24})", R"(!missing_field missing field "x")"},
      {R"({"locked": true, "opacity": 0.9, "x": 24})", R"(!missing_field missing field "y")"},
      {R"({"locked": true, "opacity": 0.92, "x": 24.5, "y": 24})",
       "!invalid_type at x: invalid type: found floating-point number 24.5, expected an integer from -2147483648 to 2147483647"},
      {R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24.0})",
       "!invalid_type at y: invalid type: found floating-point number 24.0, expected an integer from -2147483648 to 2147483647"},
      {R"({"locked": true, "opacity": 0.92, "x": 2147483648, "y": 24})",
       "!invalid_value at x: invalid value: found integer 2147483648, expected an integer from -2147483648 to 2147483647"},
      {R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24, "width": null})",
       "!invalid_type at width: invalid type: found null, expected a number"},
      {R"({"locked": true, "opacity": "0.9", "x": 24, "y": 24})",
       R"(!invalid_type at opacity: invalid type: found string "0.9", expected a number)"},
      {R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24, "scale": "big"})",
       R"(!invalid_type at scale: invalid type: found string "big", expected a number)"},
      {R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24, "show_border": null})",
       "!invalid_type at show_border: invalid type: found null, expected a boolean"},
      {R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24, "accent": "#000000", "text": "#ffffff"})",
       R"(!duplicate_field duplicate field "text")"},
      {R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24, "accent": 5})",
       "!invalid_type at accent: invalid type: found integer 5, expected a string"},
      {R"([true, null, 380])",
       "!invalid_length invalid length: found array of 3 elements, expected at least 6 elements: field 6 (opacity) is required"},
      {R"([true, null, 380, 260, 1, 0.92, 24])",
       "!invalid_length invalid length: found array of 7 elements, expected at least 8 elements: field 8 (y) is required"},
      {R"([true, null, null, 260, 1, 0.92, 24, 24])", "!invalid_type at [2]: invalid type: found null, expected a number"},
      {R"([true, null, 380, 260, 1, 0.92, 24, 24, "#10181e", true, "#f3efe4", "#e5c572", true, "sans", "x"])",
       "!invalid_length invalid length: found array of 15 elements, expected at most 14 elements"},
      {"5", "!invalid_type invalid type: found integer 5, expected an OverlayOptions object or array"},
      {R"("x")", R"(!invalid_type invalid type: found string "x", expected an OverlayOptions object or array)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as_text(c.input), c.expected) << c.input;
}

TEST(OverlayOptions, ScaleIsReadButNeverWritten) {
  const auto with_scale = read_options(R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24, "scale": 1.5})");
  ASSERT_TRUE(with_scale.has_value());
  EXPECT_EQ(with_scale->scale, 1.5);
  for (const auto& form : {R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24, "scale": null})",
                           R"({"locked": true, "opacity": 0.92, "x": 24, "y": 24})"}) {
    const auto options = read_options(form);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->scale, std::nullopt);
  }
  EXPECT_EQ(json::to_compact(*with_scale), default_text);
  const json::Value value = json::to_value(*with_scale);
  EXPECT_FALSE(value.contains("scale"));
  EXPECT_FALSE(value.contains("accent"));
  const auto back = json::read<OverlayOptions>(value);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->scale, std::nullopt);
  EXPECT_EQ(*back, OverlayOptions::defaults());
}

TEST(OverlayOptions, WrittenFormsReadBackEqual) {
  OverlayOptions moved;
  moved.locked = false;
  moved.width = 123.456789012345;
  moved.height = 1e-3;
  moved.text_scale = 2.5;
  moved.opacity = 0.2;
  moved.x = -2147483647 - 1;
  moved.y = 2147483647;
  moved.background = "";
  moved.text = "\"quoted\"";
  moved.show_border = false;
  moved.font = "DejaVu Sans \xe2\x80\x94 Bold";
  for (const OverlayOptions& options : {OverlayOptions::defaults(), moved}) {
    for (const std::string& text :
         {json::to_compact(options), json::to_pretty(options), json::to_compact(json::to_value(options))}) {
      const auto back = json::read<OverlayOptions>(*json::parse(text));
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(*back, options) << text;
    }
  }
}

TEST(OverlayOptions, OverlayCommandArgumentIsOptional) {
  using Argument = std::optional<OverlayOptions>;
  const auto none = json::read<Argument>(*json::parse("null"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  const auto some = json::read<Argument>(*json::parse(R"([false, null, 380, 260, 1, 0.5, 1, 2])"));
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ((*some)->y, 2);
  for (const char* refused : {"5", R"("x")", R"({"opacity": 1, "x": 0, "y": 0})", "true"}) {
    EXPECT_FALSE(json::read<Argument>(*json::parse(refused)).has_value()) << refused;
  }
}

}  // namespace
}  // namespace zorvel::desktop
