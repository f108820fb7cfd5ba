#include "commands/radio_youtube_commands.h"

#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "state/native.h"
#include "state/ytdlp_settings.h"
#include "zorvel/radio/youtube_jobs.h"

namespace zorvel::desktop::radio_youtube_commands {
namespace {

namespace radio = ::zorvel::radio;

const char* environment(const char* name) { return std::getenv(name); }

// What the two operations need of the native state; the task's reference
// keeps it, its lock and its events alive for the whole run.
radio::YoutubeContext context_of(const NativeRef& native) {
  YoutubeSettings settings = youtube_settings(environment);
  radio::YoutubeContext context;
  context.dirs = native->radio_dirs;
  context.ytdlp = std::move(settings.ytdlp);
  context.limits = settings.limits;
  context.ytdlp_lock = &native->ytdlp_lock;
  context.tool_check = &native->tool_check;
  context.emit = [native](std::string_view event, std::string_view payload) { native->emit(event, payload); };
  return context;
}

template <class T>
CommandResult reply(const std::expected<T, base::Error>& result) {
  if (!result) return std::unexpected(result.error());
  return json_result(*result);
}

}  // namespace

Task radio_youtube_metadata(NativeRef native, std::string url, std::string analysis_id) {
  const radio::YoutubeContext context = context_of(native);
  co_return reply(co_await radio::youtube_metadata(context, std::move(url), std::move(analysis_id)));
}

Task radio_youtube_download(NativeRef native, std::string url) {
  const radio::YoutubeContext context = context_of(native);
  co_return reply(co_await radio::youtube_download(context, std::move(url)));
}

}  // namespace zorvel::desktop::radio_youtube_commands
