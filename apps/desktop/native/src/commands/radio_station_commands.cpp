#include "commands/radio_station_commands.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "state/native.h"
#include "tasks/radio_station.h"
#include "tasks/radio_transport.h"
#include "zorvel/base/runtime.h"
#include "zorvel/radio/library.h"
#include "zorvel/radio/station.h"
#include "zorvel/radio/tool_check.h"
#include "zorvel/radio/tools.h"

namespace zorvel::desktop::radio_station_commands {
namespace {

namespace json = base::json;
namespace library = ::zorvel::radio;
using Done = std::expected<void, base::Error>;

std::unexpected<base::Error> failure(std::string_view code, std::string message = {}) {
  return std::unexpected(base::Error(std::string(code), std::move(message)));
}

// The station's record for the chosen organisation.
boost::asio::awaitable<std::expected<json::Value, base::Error>> station(const NativeRef& native) {
  const auto organization = radio::chosen_organization(*native);
  if (!organization) co_return failure("organization_required");
  co_return co_await radio::fetch_station(native, *organization);
}

// Whether ffmpeg runs at all. It runs under the control lock, so a tool that
// hangs must not hold every station command: the check has a deadline, and a
// file that passed once is not started again.
boost::asio::awaitable<bool> ffmpeg_runs(const NativeRef& native) {
  auto check = [native] { return native->tool_check.runs(library::resolve_tool(native->radio_dirs, "ffmpeg")); };
  co_return co_await base::Runtime::get().spawn_blocking(std::move(check));
}

boost::asio::awaitable<Done> play(NativeRef native, base::Uuid media_id) {
  auto control = co_await native->radio->control.lock();
  if (!co_await ffmpeg_runs(native)) co_return failure("ffmpeg_unavailable", "ffmpeg -version did not run");
  auto loaded = library::load_library(native->radio_dirs);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const library::RadioMedia* found = loaded->find(media_id);
  if (!found) co_return failure("radio_media_not_found");
  const library::RadioMedia media = *found;
  auto revision = co_await radio::update_server_control(native, "PLAY", media, 0, std::nullopt);
  if (!revision) co_return std::unexpected(std::move(revision.error()));
  co_return co_await radio::spawn_playback(native, media, 0, *revision);
}

boost::asio::awaitable<Done> pause(NativeRef native) {
  auto control = co_await native->radio->control.lock();
  const auto organization = radio::chosen_organization(*native);
  if (!organization) co_return failure("organization_required");
  auto record = co_await radio::fetch_station(native, *organization);
  if (!record) co_return std::unexpected(std::move(record.error()));
  const library::StationView view = library::read_station(*record);
  if (view.playback_state != "PLAYING") co_return failure("radio_not_playing");
  if (!view.revision) co_return failure("invalid_response", "the station has no revision");
  auto sent = co_await native->request("POST", "/api/v1/commands",
                                       library::pause_request(*organization, view.current_position_ms, view.revision));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_await native->radio->stop_local();
  co_return Done{};
}

// The library media the station names, for resume and seek.
std::expected<library::RadioMedia, base::Error> station_media(const NativeRef& native,
                                                               const library::StationView& view) {
  if (!view.current_media_hash) return failure("radio_media_not_found");
  auto loaded = library::load_library(native->radio_dirs);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const library::RadioMedia* found = loaded->find_sha256(*view.current_media_hash);
  if (!found) return failure("radio_media_not_found");
  return *found;
}

boost::asio::awaitable<Done> resume(NativeRef native) {
  auto control = co_await native->radio->control.lock();
  auto record = co_await station(native);
  if (!record) co_return std::unexpected(std::move(record.error()));
  const library::StationView view = library::read_station(*record);
  if (view.playback_state != "PAUSED") co_return failure("radio_not_paused");
  if (!view.current_media_hash) co_return failure("radio_media_not_found");
  const std::int64_t position = std::max<std::int64_t>(view.current_position_ms, 0);
  auto media = station_media(native, view);
  if (!media) co_return std::unexpected(std::move(media.error()));
  if (!view.revision) co_return failure("invalid_response", "the station has no revision");
  auto revision = co_await radio::update_server_control(native, "RESUME", std::nullopt, position, view.revision);
  if (!revision) co_return std::unexpected(std::move(revision.error()));
  co_return co_await radio::spawn_playback(native, *media, position, *revision);
}

boost::asio::awaitable<Done> seek(NativeRef native, std::int64_t requested) {
  auto control = co_await native->radio->control.lock();
  auto record = co_await station(native);
  if (!record) co_return std::unexpected(std::move(record.error()));
  const library::StationView view = library::read_station(*record);
  if (requested < 0 || view.playback_state == "STOPPED") co_return failure("invalid_radio_state");
  const std::int64_t target =
      view.current_duration_ms && *view.current_duration_ms > 0 ? std::min(requested, *view.current_duration_ms)
                                                                 : requested;
  if (!view.revision) co_return failure("invalid_response", "the station has no revision");
  if (view.source_kind == "AUTOMATION") {
    auto sent = co_await radio::update_server_control(native, "SEEK", std::nullopt, target, view.revision);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return Done{};
  }
  auto media = station_media(native, view);
  if (!media) co_return std::unexpected(std::move(media.error()));
  auto revision = co_await radio::update_server_control(native, "SEEK", std::nullopt, target, view.revision);
  if (!revision) co_return std::unexpected(std::move(revision.error()));
  if (view.playback_state == "PLAYING") co_return co_await radio::spawn_playback(native, *media, target, *revision);
  RadioRuntime& radio = *native->radio;
  co_await radio.pause_local(target);
  std::lock_guard lock(radio.local_mutex);
  radio.local.media_id = media->id;
  radio.local.revision = *revision;
  co_return Done{};
}

boost::asio::awaitable<Done> stop(NativeRef native, std::string_view action) {
  auto control = co_await native->radio->control.lock();
  auto sent = co_await radio::update_server_control(native, action, std::nullopt, std::nullopt, std::nullopt);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_await native->radio->stop_local();
  co_return Done{};
}

// A station change that moves the source ends with the general pass.
Task then_synchronize(NativeRef native, Done done) {
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return from_void(co_await native->synchronize());
}

}  // namespace

Task radio_play(NativeRef native, base::Uuid media_id) {
  Done done = co_await play(native, media_id);
  co_return co_await then_synchronize(native, std::move(done));
}

Task radio_pause(NativeRef native) { co_return from_void(co_await pause(native)); }
Task radio_resume(NativeRef native) { co_return from_void(co_await resume(native)); }
Task radio_seek(NativeRef native, std::int64_t position_ms) { co_return from_void(co_await seek(native, position_ms)); }

Task radio_stop(NativeRef native) {
  Done done = co_await stop(native, "STOP");
  co_return co_await then_synchronize(native, std::move(done));
}

Task radio_takeover(NativeRef native) {
  Done done = co_await stop(native, "TAKEOVER");
  co_return co_await then_synchronize(native, std::move(done));
}

Task radio_return_auto(NativeRef native) {
  Done done = co_await stop(native, "RETURN_AUTO");
  co_return co_await then_synchronize(native, std::move(done));
}

Task radio_regisseurs(NativeRef native) {
  const auto organization = radio::chosen_organization(*native);
  if (!organization) co_return failure("organization_required");
  auto reply = co_await native->request(
      "GET", "/api/v1/me/radio/regisseurs?organization_id=" + organization->to_string(), std::nullopt);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto list = library::read_regisseurs(*reply);
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return json_result(*list);
}

}  // namespace zorvel::desktop::radio_station_commands
