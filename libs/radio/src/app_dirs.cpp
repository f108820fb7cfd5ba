#include "zorvel/radio/app_dirs.h"

namespace zorvel::radio {

std::expected<std::filesystem::path, base::Error> data_dir(const AppDirs& dirs) {
  if (!dirs.data || dirs.data->empty()) {
    return std::unexpected(base::Error{"radio_storage_unavailable", "no user data directory is known"});
  }
  // A relative directory would follow the process's working directory.
  if (!dirs.data->is_absolute()) {
    return std::unexpected(
        base::Error{"radio_storage_unavailable", "the user data directory " + dirs.data->string() + " is not absolute"});
  }
  return *dirs.data;
}

}  // namespace zorvel::radio
