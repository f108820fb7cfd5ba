#include "zorvel/radio/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// What lies in the tools directory is run, so only a file of the user's that
// nobody else may change, in a directory nobody else may change.
bool is_trusted_tool(const fs::path& path) {
  struct stat dir {};
  struct stat file {};
  if (::stat(path.parent_path().c_str(), &dir) != 0 || ::stat(path.c_str(), &file) != 0) return false;
  const uid_t me = ::geteuid();
  const auto private_to_me = [me](const struct stat& s) {
    return s.st_uid == me && (s.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  return S_ISDIR(dir.st_mode) && private_to_me(dir) && S_ISREG(file.st_mode) && private_to_me(file);
}

}  // namespace

std::expected<fs::path, base::Error> local_tool_path(const AppDirs& dirs, std::string_view name) {
  auto data = data_dir(dirs);
  if (!data) return std::unexpected(std::move(data.error()));
  const fs::path tools = *data / "tools";
  std::error_code ec;
  fs::create_directories(tools, ec);
  if (ec || !fs::is_directory(tools, ec)) {
    return std::unexpected(base::Error("radio_storage_unavailable", "cannot create " + tools.string()));
  }
  // Only the user may put programs here.
  fs::permissions(tools, fs::perms::owner_all, fs::perm_options::replace, ec);
  return tools / name;
}

fs::path resolve_tool(const AppDirs& dirs, std::string_view name) {
  if (auto local = local_tool_path(dirs, name); local && regular_file(*local) && is_trusted_tool(*local)) {
    return *local;
  }
  if (dirs.resources) {
    for (const fs::path& candidate : {*dirs.resources / "tools" / name, *dirs.resources / name}) {
      if (regular_file(candidate)) return candidate;
    }
  }
  for (const fs::path& candidate : {fs::path("/usr/bin") / name, fs::path("/usr/local/bin") / name}) {
    if (regular_file(candidate)) return candidate;
  }
  return fs::path(name);
}

}  // namespace zorvel::radio
