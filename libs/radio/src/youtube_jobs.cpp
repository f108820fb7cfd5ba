#include "zorvel/radio/youtube_jobs.h"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

#include "line_run.h"
#include "youtube_import.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/uuid.h"
#include "zorvel/radio/child_process.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/tool_check.h"
#include "zorvel/radio/tools.h"

// g++ 12 pairs Asio's recycling frame allocator with the wrong delete when
// it inlines a coroutine's end; the pair is right (a known false report).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view kMetadataFailed = "youtube_metadata_failed";
constexpr std::string_view kDownloadFailed = "youtube_download_failed";

std::unexpected<base::Error> failure(std::string_view code, std::string message = {}) {
  return std::unexpected(base::Error(std::string(code), std::move(message)));
}

// How yt-dlp ended, in words for the diagnostic line.
std::string status_words(const ChildResult& result, milliseconds deadline) {
  if (result.timed_out) return "killed at its deadline of " + std::to_string(deadline.count() / 1000) + " s";
  if (result.exit_status) return "exit code " + std::to_string(*result.exit_status);
  if (result.signal) return "signal " + std::to_string(*result.signal);
  return "unknown";
}

// One line on standard error for each failure of yt-dlp itself.
void report(std::string_view what, std::string_view status, std::string_view code) {
  std::fprintf(stderr, "yt-dlp %.*s failed with status %.*s (%.*s)\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(status.size()), status.data(), static_cast<int>(code.size()), code.data());
}

// The code of a run that did not end well: its deadline gives the default,
// else what its error text names.
std::string run_failure(std::string_view what, const ChildResult& result, milliseconds deadline,
                        std::string_view default_code) {
  const std::string code = result.timed_out ? std::string(default_code) : youtube_failure_code(result.err, default_code);
  report(what, status_words(result, deadline), code);
  return code;
}

// A run that did not get to its end: not started, or stopped by a limit.
std::string run_error(std::string_view what, const base::Error& error, std::string_view default_code) {
  if (error.code == "child_start_failed" || error.code == "child_wait_failed") {
    std::fprintf(stderr, "yt-dlp %.*s: %s\n", static_cast<int>(what.size()), what.data(), error.text().c_str());
    return "yt_dlp_unavailable";
  }
  if (error.code == "output_too_large") {
    std::fprintf(stderr, "yt-dlp %.*s stopped: %s (%.*s)\n", static_cast<int>(what.size()), what.data(),
                 error.text().c_str(), static_cast<int>(default_code.size()), default_code.data());
    return std::string(default_code);
  }
  return error.code;
}

// An output template takes '%' as its own: a directory's must stay literal.
std::string template_text(const fs::path& dir) {
  std::string out;
  for (char c : dir.string()) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> off_thread(F work, std::string_view code) {
  try {
    co_return co_await base::Runtime::get().spawn_blocking(std::move(work));
  } catch (const std::exception& e) {
    co_return std::unexpected(base::Error(std::string(code), std::string("youtube: ") + e.what()));
  }
}

}  // namespace

std::vector<std::string> ytdlp_analysis_args(const YoutubeLimits& limits, std::string_view url) {
  return {"--flat-playlist",
          "--dump-json",
          "--skip-download",
          "--no-warnings",
          "--socket-timeout",
          std::to_string(limits.socket_timeout_seconds),
          // One entry past the bound is enough to know a list is too long.
          "--playlist-end",
          std::to_string(kYoutubeMaxEntries + 1),
          "--",
          std::string(url)};
}

std::vector<std::string> ytdlp_download_args(const YoutubeLimits& limits, const fs::path& ffmpeg,
                                             const fs::path& downloads, std::string_view job, std::string_view url) {
  return {"--no-warnings",
          "--socket-timeout",
          std::to_string(limits.socket_timeout_seconds),
          // The importer takes nothing larger.
          "--max-filesize",
          std::to_string(kImportMaxBytes),
          "--playlist-end",
          std::to_string(kYoutubeMaxEntries),
          "-f",
          "bestaudio/best",
          "--extract-audio",
          "--audio-format",
          "mp3",
          "--audio-quality",
          "0",
          "--ffmpeg-location",
          ffmpeg.string(),
          "--print",
          std::string(kDownloadPrintTemplate),
          "-o",
          template_text(downloads / std::string(job)) + "-%(id)s.%(ext)s",
          "--",
          std::string(url)};
}

boost::asio::awaitable<std::expected<YoutubeMetadata, base::Error>> youtube_metadata(
    const YoutubeContext& context, std::string url, std::optional<std::string> analysis_id) {
  auto address = youtube_address(url);
  if (!address) co_return std::unexpected(std::move(address.error()));
  auto ytdlp = co_await ensure_ytdlp(context.ytdlp, context.dirs, *context.ytdlp_lock);
  if (!ytdlp) co_return std::unexpected(std::move(ytdlp.error()));

  ChildOptions options;
  options.program = *ytdlp;
  options.args = ytdlp_analysis_args(context.limits, *address);
  options.deadline = context.limits.analysis_deadline;
  options.contain_descendants = true;
  options.stderr_limit = context.limits.stderr_limit;
  YoutubeAnalysis analysis;
  bool enough = false;
  detail::LineHandler on_line = [&](std::string_view line) -> std::expected<detail::LineStep, base::Error> {
    auto progress = analysis.add_line(line, analysis_id.value_or(std::string()));
    if (!progress) return std::unexpected(std::move(progress.error()));
    if (*progress && analysis_id && context.emit) {
      context.emit(kYoutubeProgressEvent, base::json::to_compact(**progress));
    }
    // Past the bound the rest of the list changes nothing: a download
    // refuses it whole.
    enough = analysis.entry_count() > kYoutubeMaxEntries;
    return enough ? detail::LineStep::enough : detail::LineStep::more;
  };
  // Told to the page, a listing is read at the page's pace.
  const detail::LineLimits limits{.line = context.limits.line_limit,
                                  .total = context.limits.analysis_output_limit,
                                  .spacing = analysis_id && context.emit ? context.limits.progress_interval
                                                                         : std::chrono::milliseconds{0}};
  auto ran = co_await detail::run_lines(options, limits, std::move(on_line));
  if (!ran) co_return failure(run_error("metadata", ran.error(), kMetadataFailed), ran.error().text());
  if (!enough && !ran->succeeded()) {
    co_return failure(run_failure("metadata", *ran, options.deadline, kMetadataFailed));
  }
  co_return analysis.metadata();
}

boost::asio::awaitable<std::expected<std::vector<RadioMedia>, base::Error>> youtube_download(
    const YoutubeContext& context, std::string given_url) {
  auto address = youtube_address(given_url);
  if (!address) co_return std::unexpected(std::move(address.error()));
  const std::string url = std::move(*address);
  auto metadata = co_await youtube_metadata(context, url, std::nullopt);
  if (!metadata) co_return std::unexpected(std::move(metadata.error()));
  if (metadata->entry_count > kYoutubeMaxEntries) {
    co_return failure("youtube_playlist_too_large",
                      "youtube: " + std::to_string(metadata->entry_count) + " entries, at most " +
                          std::to_string(kYoutubeMaxEntries));
  }
  auto ytdlp = co_await ensure_ytdlp(context.ytdlp, context.dirs, *context.ytdlp_lock);
  if (!ytdlp) co_return std::unexpected(std::move(ytdlp.error()));

  // The ffmpeg that yt-dlp is told to use must run.
  auto check_ffmpeg = [dirs = context.dirs, tools = context.tool_check]() -> std::expected<fs::path, base::Error> {
    fs::path program = resolve_tool(dirs, "ffmpeg");
    if (!(tools ? tools->runs(program) : runs_version(program))) {
      return std::unexpected(base::Error("ffmpeg_unavailable", "ffmpeg -version failed"));
    }
    return program;
  };
  auto ffmpeg = co_await off_thread(std::move(check_ffmpeg), "ffmpeg_unavailable");
  if (!ffmpeg) co_return std::unexpected(std::move(ffmpeg.error()));

  auto find_root = [dirs = context.dirs] { return radio_root(dirs); };
  auto root = co_await off_thread(std::move(find_root), "radio_storage_unavailable");
  if (!root) co_return std::unexpected(std::move(root.error()));
  const fs::path downloads = *root / "downloads";
  auto job = base::Uuid::random();
  if (!job) co_return failure("radio_storage_unavailable", "youtube: no random source");

  ChildOptions options;
  options.program = *ytdlp;
  options.args = ytdlp_download_args(context.limits, *ffmpeg, downloads, job->to_string(), url);
  options.deadline = context.limits.download_deadline;
  options.contain_descendants = true;
  options.stderr_limit = context.limits.stderr_limit;
  std::vector<std::string> lines;
  detail::LineHandler on_line = [&](std::string_view line) -> std::expected<detail::LineStep, base::Error> {
    if (line.find_first_not_of(" \t\r\v\f") == std::string_view::npos) return detail::LineStep::more;
    if (lines.size() == kYoutubeMaxEntries) {
      return std::unexpected(base::Error(std::string(kDownloadFailed), "yt-dlp reported more than 250 files"));
    }
    lines.emplace_back(line);
    return detail::LineStep::more;
  };
  const detail::LineLimits limits{.line = context.limits.download_output_limit,
                                  .total = context.limits.download_output_limit};
  auto ran = co_await detail::run_lines(options, limits, std::move(on_line));
  std::expected<std::vector<RadioMedia>, base::Error> result;
  if (!ran) {
    result = failure(run_error("download", ran.error(), kDownloadFailed), ran.error().text());
  } else if (!ran->succeeded()) {
    result = failure(run_failure("download", *ran, options.deadline, kDownloadFailed));
  } else {
    auto import = [dirs = context.dirs, downloads, job = job->to_string(), lines = std::move(lines),
                   metadata = std::move(*metadata), url] {
      return detail::import_downloads(dirs, downloads, job, lines, metadata, url);
    };
    result = co_await off_thread(std::move(import), "radio_import_failed");
  }
  // yt-dlp is gone by now: whatever of its files was not imported (a failed
  // or killed run, its partial and intermediate files) goes too.
  auto clean = [downloads, job = job->to_string()] { return detail::remove_job_files(downloads, job); };
  (void)co_await off_thread(std::move(clean), "radio_storage_unavailable");
  co_return result;
}

}  // namespace zorvel::radio
