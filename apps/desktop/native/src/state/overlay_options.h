#pragma once

// The overlay HUD's look and place.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {

namespace json = base::json;

std::string_view default_overlay_background();  // "#10181e"
std::string_view default_overlay_text();        // "#f3efe4"
std::string_view default_overlay_border();      // "#e5c572"
std::string_view default_overlay_font();        // "sans"

struct OverlayOptions {
  bool locked = true;
  // Size factor of older files: read, never written; converted and cleared at start-up.
  std::optional<double> scale;
  double width = 380.0;
  double height = 260.0;
  double text_scale = 1.0;
  double opacity = 0.92;
  std::int32_t x = 24;
  std::int32_t y = 24;
  std::string background{default_overlay_background()};
  bool show_background = true;
  std::string text{default_overlay_text()};
  std::string border{default_overlay_border()};
  bool show_border = true;
  std::string font{default_overlay_font()};

  static OverlayOptions defaults() { return {}; }

  bool operator==(const OverlayOptions&) const = default;
};

// Object form (`locked`, `opacity`, `x`, `y` required; `accent` is read as
// `text`, both together are a duplicate) or the array of the fields in
// declared order (at least eight, at most fourteen). Read as
// std::optional<OverlayOptions>, null is none: the `overlay` command's options.
std::expected<OverlayOptions, base::Error> read_json(const json::Value& value, std::type_identity<OverlayOptions>);
// Thirteen keys in declared order: `scale` is never written.
void write_json(json::Writer& writer, const OverlayOptions& options);

}  // namespace zorvel::desktop
