#include "commands/store_migration.h"

namespace zorvel::desktop::store_migration {

std::string status_json() { return R"({"phase":"unsupported"})"; }

std::expected<void, base::Error> ready(const ProfileImport& slot) {
  if (slot.text) return std::unexpected(base::Error(*slot.text));
  return unavailable();
}

std::expected<void, base::Error> unavailable() {
  return std::unexpected(base::Error("store_migration_unavailable"));
}

}  // namespace zorvel::desktop::store_migration
