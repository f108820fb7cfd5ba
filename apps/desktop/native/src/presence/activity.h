#pragma once
// What the chat client shows while presence is on: the settings the presence
// task follows and the activity object built from them.

#include <cstdint>
#include <string_view>

#include "zorvel/base/json.h"

namespace zorvel::desktop::presence {

// Copied and compared field by field.
struct Settings {
  bool enabled = false;   // the preference `discord_presence`
  bool french = false;    // the preference `language` is exactly "fr"
  bool stopping = false;  // set once by Presence::shutdown, never cleared

  bool operator==(const Settings&) const = default;
};

// Only the exact two characters "fr" mean French.
bool is_french(std::string_view language);

// The activity for `settings` (only `french` matters) and the start time in
// seconds since the Unix epoch.
base::json::Value activity(const Settings& settings, std::int64_t start);

// The build-time settings: the application id sent in the handshake and the
// image address shown beside the activity.
std::string_view client_id();
std::string_view image_url();

}  // namespace zorvel::desktop::presence
