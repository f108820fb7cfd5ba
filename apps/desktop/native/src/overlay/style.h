#pragma once
// The HUD's look as pure rules: which option texts are trusted, the clamps,
// and the style sheet they make. No GTK here, so every rule is testable alone.

#include <cstdint>
#include <string>
#include <string_view>

#include "state/overlay_options.h"

namespace zorvel::desktop::overlay {

// The sheet a new panel loads before its first `Panel::apply` replaces it.
extern const std::string_view initial_style_sheet;

// `value` when it is exactly "#" and six hex digits (either case), else `fallback`.
std::string_view safe_color(std::string_view value, std::string_view fallback);

// "monospace" and "serif" only for exactly those texts; "sans-serif" for anything else.
std::string_view font_family(std::string_view font);

// "rgba(r, g, b, a.aaa)" with the opacity clamped to 0.2..1, or "transparent".
std::string background_value(const OverlayOptions& options);

// The border colour, or "transparent" when the border is off.
std::string_view border_value(const OverlayOptions& options);

// The whole sheet `Panel::apply` loads. Numbers are written locale-independently.
std::string style_sheet(const OverlayOptions& options);

struct PanelSize {
  int width;
  int height;
  bool operator==(const PanelSize&) const = default;
};

// Width clamped to 40..2000 and height to 24..2000, truncated to whole pixels.
PanelSize panel_size(const OverlayOptions& options);

// The Pango scale of the title and body: 0.5..2.5.
double text_scale(const OverlayOptions& options);

struct Margins {
  int left;
  int top;
  bool operator==(const Margins&) const = default;
};

// Layer-surface margins that put the HUD's top-left corner on the global point
// (x, y) of the monitor whose origin is given; never negative, never wrapping.
Margins monitor_margins(std::int32_t x, std::int32_t y, std::int32_t monitor_x, std::int32_t monitor_y);

}  // namespace zorvel::desktop::overlay
