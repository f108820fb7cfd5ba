#pragma once
// The end of a download: the files yt-dlp reported, checked and imported.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/base/error.h"
#include "zorvel/radio/app_dirs.h"
#include "zorvel/radio/library.h"
#include "zorvel/radio/youtube.h"

namespace zorvel::radio::detail {

// Imports, in order, each file a result line names: it must be a regular
// file of this job ("<job>-" in radio/downloads, links resolved). Each
// imported file is deleted. Errors "radio_storage_unavailable",
// "youtube_download_failed" (a line of another form, a file that is not
// this job's, nothing imported) and the importer's. Blocks.
std::expected<std::vector<RadioMedia>, base::Error> import_downloads(const AppDirs& dirs,
                                                                     const std::filesystem::path& downloads,
                                                                     std::string_view job,
                                                                     const std::vector<std::string>& lines,
                                                                     const YoutubeMetadata& metadata,
                                                                     const std::string& url);

// Removes every file of this job ("<job>-" in radio/downloads, not below
// it): what yt-dlp wrote and nothing imported. Failures are ignored.
std::expected<void, base::Error> remove_job_files(const std::filesystem::path& downloads, std::string_view job);

}  // namespace zorvel::radio::detail
