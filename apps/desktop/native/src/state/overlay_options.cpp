#include "state/overlay_options.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop {

std::string_view default_overlay_background() { return "#10181e"; }
std::string_view default_overlay_text() { return "#f3efe4"; }
std::string_view default_overlay_border() { return "#e5c572"; }
std::string_view default_overlay_font() { return "sans"; }

std::expected<OverlayOptions, base::Error> read_json(const json::Value& value, std::type_identity<OverlayOptions>) {
  static constexpr json::FieldSpec fields[] = {
      {"locked", true}, {"scale"},      {"width"},           {"height"}, {"text_scale"},
      {"opacity", true}, {"x", true},   {"y", true},         {"background"}, {"show_background"},
      {"text"},          {"border"},    {"show_border"},     {"font"},
  };
  static constexpr std::pair<std::string_view, std::size_t> aliases[] = {{"accent", 10}};
  static constexpr json::RecordSpec spec{"OverlayOptions", fields, aliases};
  OverlayOptions o;
  auto done = json::read_record(value, spec, [&](std::size_t field, const json::Value& v) {
    using json::assign;
    using json::read;
    switch (field) {
      case 0: return assign(o.locked, read<bool>(v));
      case 1: return assign(o.scale, read<std::optional<double>>(v));
      case 2: return assign(o.width, read<double>(v));
      case 3: return assign(o.height, read<double>(v));
      case 4: return assign(o.text_scale, read<double>(v));
      case 5: return assign(o.opacity, read<double>(v));
      case 6: return assign(o.x, read<std::int32_t>(v));
      case 7: return assign(o.y, read<std::int32_t>(v));
      case 8: return assign(o.background, read<std::string>(v));
      case 9: return assign(o.show_background, read<bool>(v));
      case 10: return assign(o.text, read<std::string>(v));
      case 11: return assign(o.border, read<std::string>(v));
      case 12: return assign(o.show_border, read<bool>(v));
      default: return assign(o.font, read<std::string>(v));
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return o;
}

void write_json(json::Writer& w, const OverlayOptions& o) {
  w.begin_object();
  w.field("locked", o.locked);
  w.field("width", o.width);
  w.field("height", o.height);
  w.field("text_scale", o.text_scale);
  w.field("opacity", o.opacity);
  w.field("x", o.x);
  w.field("y", o.y);
  w.field("background", o.background);
  w.field("show_background", o.show_background);
  w.field("text", o.text);
  w.field("border", o.border);
  w.field("show_border", o.show_border);
  w.field("font", o.font);
  w.end_object();
}

}  // namespace zorvel::desktop
