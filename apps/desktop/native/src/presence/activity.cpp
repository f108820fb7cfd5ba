#include "presence/activity.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop::presence {

bool is_french(std::string_view language) { return language == "fr"; }

base::json::Value activity(const Settings& settings, std::int64_t start) {
  return {
      {"type", 0},
      {"details", settings.french ? "Communication vocale" : "Voice communications"},
      {"state", settings.french ? "Client ouvert" : "Client open"},
      {"timestamps", {{"start", start}}},
      {"assets", {{"large_image", std::string(image_url())}, {"large_text", "Zorvel"}}},
  };
}

std::string_view client_id() { return ZORVEL_PRESENCE_CLIENT_ID; }
std::string_view image_url() { return ZORVEL_PRESENCE_IMAGE; }

}  // namespace zorvel::desktop::presence
