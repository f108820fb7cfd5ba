#include "preferences_file.h"

#include <fstream>
#include <sstream>

// The backup, the legacy merge, the normalisation rules and the atomic save
// come with the preferences store; until then the current file is read as
// it is and nothing is ever marked for writing back.

namespace zorvel::desktop {

LoadedPreferences load_preferences(const std::filesystem::path& config_dir) {
  std::ifstream in(config_dir / "preferences.json", std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto record = decode_preferences(bytes.str());
  if (!record) return {};
  return {.record = std::move(*record), .dirty = false};
}

bool normalize_preferences(Preferences&) { return false; }

std::expected<void, std::string> save_preferences(Native&) {
  return std::unexpected(std::string("config_unavailable"));
}

}  // namespace zorvel::desktop
