#include "youtube_import.h"

#include <system_error>

#include "zorvel/base/unicode_text.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/names.h"

namespace zorvel::radio::detail {
namespace {

namespace fs = std::filesystem;

base::Error refused(std::string what) { return base::Error("youtube_download_failed", "yt-dlp download: " + what); }

// Whether `path` lies inside `dir`, both canonical, compared component by
// component.
bool inside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  return p != path.end();
}

}  // namespace

std::expected<std::vector<RadioMedia>, base::Error> import_downloads(const AppDirs& dirs, const fs::path& downloads,
                                                                     std::string_view job,
                                                                     const std::vector<std::string>& lines,
                                                                     const YoutubeMetadata& metadata,
                                                                     const std::string& url) {
  std::error_code ec;
  const fs::path root = fs::canonical(downloads, ec);
  if (ec) return std::unexpected(base::Error("radio_storage_unavailable", "cannot resolve " + path_text(downloads)));
  const std::string prefix = std::string(job) + "-";

  std::vector<RadioMedia> imported;
  for (const std::string& line : lines) {
    auto file = read_download_line(line);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) continue;
    const fs::path resolved = fs::canonical(fs::path((*file)->path), ec);
    if (ec) return std::unexpected(refused("cannot resolve " + (*file)->path));
    // Only what this job wrote: another job's file, or one that a link
    // leads to elsewhere, is not this command's to import or delete.
    if (!inside(resolved, root) || !resolved.filename().string().starts_with(prefix) ||
        !fs::is_regular_file(resolved, ec)) {
      return std::unexpected(refused("not a file of this download: " + path_text(resolved)));
    }

    std::optional<std::string> title = (*file)->title;
    if (!title) {
      if (metadata.is_playlist) {
        if (const std::string stem = resolved.stem().string(); base::is_valid_utf8(stem)) title = stem;
      } else {
        title = metadata.title;
      }
    }
    ImportMetadata import;
    import.source_url = url;
    import.title = title;
    if (title) import.original_filename = filename_with_extension(*title, safe_extension(resolved));
    if (!metadata.is_playlist) {
      import.duration_ms = metadata.duration_ms;
      import.thumbnail_url = metadata.thumbnail_url;
    }
    auto media = import_file_with_metadata(dirs, resolved, "YOUTUBE", import);
    if (!media) return std::unexpected(std::move(media.error()));
    fs::remove(resolved, ec);
    imported.push_back(std::move(*media));
  }
  if (imported.empty()) return std::unexpected(refused("yt-dlp reported no file"));
  return imported;
}

std::expected<void, base::Error> remove_job_files(const fs::path& downloads, std::string_view job) {
  const std::string prefix = std::string(job) + "-";
  std::error_code ec;
  std::vector<fs::path> mine;
  for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) mine.push_back(it->path());
  }
  // A link is removed, not what it leads to.
  for (const fs::path& path : mine) fs::remove(path, ec);
  return {};
}

}  // namespace zorvel::radio::detail
