#include "overlay/style.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "state/setting_ranges.h"

namespace zorvel::desktop::overlay {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

constexpr Range kOpacity{0.2, 1.0};

void append_int(std::string& out, long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

const std::string_view initial_style_sheet =
    "#zorvel-hud { background: #10181e; color: #f0f0ed; padding: 16px; border: 1px solid #e5c572; "
    "border-radius: 10px; } #zorvel-hud label { color: #f0f0ed; } #zorvel-hud .title { color: #e5c572; "
    "font-weight: bold; }";

std::string_view safe_color(std::string_view value, std::string_view fallback) {
  if (value.size() != 7 || value[0] != '#') return fallback;
  if (!std::all_of(value.begin() + 1, value.end(), is_hex)) return fallback;
  return value;
}

std::string_view font_family(std::string_view font) {
  if (font == "monospace") return "monospace";
  if (font == "serif") return "serif";
  return "sans-serif";
}

std::string background_value(const OverlayOptions& options) {
  if (!options.show_background) return "transparent";
  const std::string_view color = safe_color(options.background, default_overlay_background());
  std::string out = "rgba(";
  for (int i = 0; i < 3; ++i) {
    append_int(out, hex_digit(color[1 + 2 * i]) * 16 + hex_digit(color[2 + 2 * i]));
    out += ", ";
  }
  // to_chars ignores the C locale, so a decimal-comma locale cannot leak into the sheet.
  char alpha[16];
  const auto result =
      std::to_chars(alpha, alpha + sizeof alpha, kOpacity.clamp(options.opacity), std::chars_format::fixed, 3);
  out.append(alpha, result.ptr);
  out += ')';
  return out;
}

std::string_view border_value(const OverlayOptions& options) {
  if (!options.show_border) return "transparent";
  return safe_color(options.border, default_overlay_border());
}

std::string style_sheet(const OverlayOptions& options) {
  const std::string background = background_value(options);
  const std::string_view text = safe_color(options.text, default_overlay_text());
  const std::string_view border = border_value(options);
  const std::string_view handle = safe_color(options.border, default_overlay_border());
  std::string out;
  out.reserve(480);
  out.append("#zorvel-hud { background: ").append(background);
  out.append("; color: ").append(text);
  out.append("; padding: 16px; border: 1px solid ").append(border);
  out.append("; border-radius: 10px; font-family: ").append(font_family(options.font));
  out.append("; } #zorvel-hud label { color: ").append(text);
  out.append("; } #zorvel-hud .title { color: ").append(text);
  out.append("; font-weight: bold; } .resize-handle { color: ").append(handle);
  out.append("; background: rgba(0, 0, 0, 0.55); padding: 4px; font-size: 16px; font-weight: bold; }");
  return out;
}

PanelSize panel_size(const OverlayOptions& options) {
  return {static_cast<int>(kOverlayWidth.clamp(options.width)), static_cast<int>(kOverlayHeight.clamp(options.height))};
}

double text_scale(const OverlayOptions& options) { return kOverlayTextScale.clamp(options.text_scale); }

Margins monitor_margins(std::int32_t x, std::int32_t y, std::int32_t monitor_x, std::int32_t monitor_y) {
  const auto margin = [](std::int32_t point, std::int32_t origin) {
    const std::int64_t difference = std::int64_t{point} - origin;
    return static_cast<int>(std::clamp<std::int64_t>(difference, 0, std::numeric_limits<std::int32_t>::max()));
  };
  return {margin(x, monitor_x), margin(y, monitor_y)};
}

}  // namespace zorvel::desktop::overlay
