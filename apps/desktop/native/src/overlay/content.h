#pragma once
// What the HUD says, as pure rules: the title, the quality bars and one row of
// Pango markup per joined network. No GTK here, so every rule is testable alone.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop::overlay {

// What one update reads, copied out of the shared state.
struct ContentInput {
  bool french = false;
  std::string organization;
  std::string user_name;
  std::optional<base::Uuid> active_network;
  std::optional<base::Uuid> ptt_target;
  std::uint32_t quality = 1;
  double text_scale = 1.0;  // already clamped
  const std::vector<base::json::Value>* networks = nullptr;
  const std::map<base::Uuid, std::vector<std::string>>* speakers = nullptr;
};

struct Content {
  std::string title;          // plain text
  std::string body_markup;    // the quality bars
  std::string body_tooltip;   // plain text
  std::vector<std::string> rows;  // markup, one per joined network
  std::string empty_text;     // shown when there is no row
  std::string rows_key;       // equal exactly when the rows would be built the same
};

// French exactly when the language is "fr".
bool french(std::string_view language);

// The three bars lit up to `quality` in its colour.
std::string quality_markup(std::uint32_t quality);
std::string_view quality_tooltip(std::uint32_t quality, bool french);

// The row of a network record, or none when it is not joined (the JSON
// boolean true) or its id is not a UUID. Every name is escaped.
std::optional<std::string> row_markup(const base::json::Value& record, const ContentInput& input);

std::string rows_key(const std::vector<std::string>& rows, bool french, double text_scale);

Content content(const ContentInput& input);

}  // namespace zorvel::desktop::overlay
