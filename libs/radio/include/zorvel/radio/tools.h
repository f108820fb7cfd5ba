#pragma once
// Which file is started for an outside program ("ffmpeg", "ffprobe",
// "yt-dlp"): the private tools directory first, then the bundled resources,
// then the system's directories, then the bare name for the program search.
// Touches only the file system; any thread.

#include <expected>
#include <filesystem>
#include <string_view>

#include "zorvel/base/error.h"
#include "zorvel/radio/app_dirs.h"

namespace zorvel::radio {

// "<data>/tools/<name>"; the tools directory now exists, private to the
// user. Error "radio_storage_unavailable".
std::expected<std::filesystem::path, base::Error> local_tool_path(const AppDirs& dirs, std::string_view name);

// The path to start for `name`; never fails (the bare name at worst). A
// candidate in the tools directory is taken only when it is a regular file
// of the user's that neither group nor others may write, in a directory they
// may not write either, since whatever lies there is run.
std::filesystem::path resolve_tool(const AppDirs& dirs, std::string_view name);

}  // namespace zorvel::radio
