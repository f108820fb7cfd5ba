#include "commands/store_migration.h"

namespace zorvel::desktop::store_migration {

std::string status_json() { return R"({"phase":"unsupported"})"; }

std::expected<void, std::string> ready(const ProfileImport& slot) {
  if (slot.text) return std::unexpected(*slot.text);
  return unavailable();
}

std::expected<void, std::string> unavailable() {
  return std::unexpected(std::string("store_migration_unavailable"));
}

}  // namespace zorvel::desktop::store_migration
