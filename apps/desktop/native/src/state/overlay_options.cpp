#include "state/overlay_options.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop {

std::string_view default_overlay_background() { return "#10181e"; }
std::string_view default_overlay_text() { return "#f3efe4"; }
std::string_view default_overlay_border() { return "#e5c572"; }
std::string_view default_overlay_font() { return "sans"; }

namespace {

using json::field;
using json::required;
using Options = OverlayOptions;

// `scale` only comes from older files; `accent` is an older key of `text`.
constexpr auto kOverlayOptions = json::record<Options>(
    "OverlayOptions", required("locked", &Options::locked), json::read_only("scale", &Options::scale),
    field("width", &Options::width), field("height", &Options::height), field("text_scale", &Options::text_scale),
    required("opacity", &Options::opacity), required("x", &Options::x), required("y", &Options::y),
    field("background", &Options::background), field("show_background", &Options::show_background),
    field("text", &Options::text).or_key("accent"), field("border", &Options::border),
    field("show_border", &Options::show_border), field("font", &Options::font));

}  // namespace

std::expected<OverlayOptions, base::Error> read_json(const json::Value& value, std::type_identity<OverlayOptions>) {
  return json::read_fields(value, kOverlayOptions);
}

void write_json(json::Writer& w, const OverlayOptions& o) { json::write_fields(w, o, kOverlayOptions); }

}  // namespace zorvel::desktop
