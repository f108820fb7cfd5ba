// The setup hook: builds the shared native state from what the machine holds,
// restores the main window, starts the background work and builds the tray.
// GTK thread, once; no page command is served before it returns.

#include "program/setup.h"

#include <cassert>
#include <cstdlib>
#include <memory>
#include <optional>

#include "program/auth_return.h"
#include "program/session_prefetch.h"
#include "state/app_paths.h"
#include "program/app_shell.h"
#include "tasks/background.h"
#include "presence/presence.h"
#include "state/http_client.h"
#include "state/native.h"
#include "overlay/display.h"
#include "tasks/overlay_refresh.h"
#include "state/preferences_file.h"
#include "state/radio_runtime.h"
#include "state/session.h"
#include "commands/store_migration.h"
#include "commands/voice_commands.h"
#include "tasks/control_loop.h"
#include "program/tray.h"
#include "tasks/window_events.h"
#include "state/window_geometry.h"
#include "program/window_restore.h"
#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/noise_suppressor.h"
#include "zorvel/audio-engine/pulse.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/runtime.h"
#include "zorvel/radio/import.h"
#include "zorvel/webshell/app.h"
#include "zorvel/webshell/main_thread.h"

namespace zorvel::desktop {

std::string_view build_api_base() { return ZORVEL_API_URL; }

bool release_build() {
#ifdef ZORVEL_RELEASE_BUILD
  return true;
#else
  return false;
#endif
}

ApiEndpoint api_endpoint([[maybe_unused]] const char* (*getenv)(const char*)) {
  ApiEndpoint endpoint{.base = std::string(build_api_base()), .setting = "ZORVEL_API_URL"};
#ifndef ZORVEL_RELEASE_BUILD
  if (const char* url = getenv(std::string(kDevApiUrl).c_str()); url != nullptr && *url != '\0') {
    endpoint.base = url;
    endpoint.setting = std::string(kDevApiUrl);
  }
  if (const char* ca = getenv(std::string(kDevCaFile).c_str()); ca != nullptr && *ca != '\0') endpoint.ca_file = ca;
#endif
  return endpoint;
}

std::expected<std::string, base::Error> dev_profile([[maybe_unused]] const char* (*getenv)(const char*)) {
#ifndef ZORVEL_RELEASE_BUILD
  const char* value = getenv(std::string(kDevProfile).c_str());
  const std::string_view name = value != nullptr ? value : "";
  if (name.empty()) return std::string();
  const bool valid = name.size() <= 32 && name.front() >= 'a' && name.front() <= 'z' &&
                     name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
  if (!valid) {
    return std::unexpected(base::Error{"invalid_profile", std::string(kDevProfile) +
                                                              " must be 1 to 32 lower-case letters and digits, "
                                                              "starting with a letter"});
  }
  return std::string(name);
#else
  return std::string();
#endif
}

std::expected<void, base::Error> check_api_base(const ApiEndpoint& endpoint) {
  if (!endpoint.base.starts_with("https://")) {
    return std::unexpected(base::Error{"insecure_api_base", endpoint.setting == "ZORVEL_API_URL"
                                                                ? "ZORVEL_API_URL must be HTTPS for a release build"
                                                                : endpoint.setting + " must be HTTPS"});
  }
  return {};
}

std::expected<void, base::Error> setup(webshell::App& app) {
  assert(webshell::on_main_thread());
  // 1. The profile-import slot, before anything else.
  app.manage(std::make_shared<store_migration::ProfileImport>());

  // 2.
  auth_return::configure(app);

  // 3.
  const ApiEndpoint endpoint = api_endpoint([](const char* name) -> const char* { return std::getenv(name); });
  if (auto checked = check_api_base(endpoint); !checked) return checked;

  // 4. and 5. Without a configuration directory: defaults, no geometry, never saved here.
  LoadedPreferences loaded;
  std::optional<WindowGeometry> geometry;
  if (auto dir = config_dir()) {
    const auto candidates = window_geometry_candidates(*dir);
    geometry = read_window_geometry(candidates);
    loaded = load_preferences(*dir);
  }

  // 6.
  const bool migrated = normalize_preferences(loaded.record);
  const Preferences& preferences = loaded.record;

  // 7. Any failure means signed out, silently.
  std::optional<Session> session = take_stored_session();

  // 8.
  const overlay::StartupProbe overlay_probe = overlay::startup_probe();

  // 9. No device is opened here: the control loop opens the saved ones.
  auto engine = audio_engine::Engine::create(app.runtime().executor());
  engine->set_dsp(preferences.dsp);
  engine->participant_gains(preferences.participant_volumes);
  engine->set_tx_attenuation(preferences.dsp.tx_attenuation, preferences.dsp.tx_attenuation_db);
  // The engine's own sound-server thread (nothing open yet) and the capture
  // task that carries its frames to the room being transmitted to.
  auto capture_queue = std::make_shared<audio_engine::CaptureQueue>();
  auto devices = std::make_shared<audio_engine::pulse::DeviceThread>(engine, capture_queue);
  app.runtime().spawn(audio_engine::run_capture(engine, capture_queue, audio_engine::native::room_sources(engine),
                                                audio_engine::make_noise_suppressor()),
                      "capture");

  // 10.
  Presence presence = Presence::start(preferences.discord_presence, preferences.language);

  // 11.
  auto http_client = HttpClient::create({.total_timeout = HttpClient::kTotalTimeout, .ca_file = endpoint.ca_file});
  if (!http_client) return std::unexpected(std::move(http_client.error()));

  // 12. From here on every command can receive it.
  auto native = std::make_shared<Native>(Native::Parts{
      .engine = std::move(engine),
      .presence = std::move(presence),
      .session = std::move(session),
      .http_client = std::move(*http_client),
      .api_base = endpoint.base,
      .realtime_ca_file = endpoint.ca_file,
      .preferences = preferences,
      .radio = RadioRuntime::create(preferences.radio_broadcast_volume),
      .radio_dirs = radio_app_dirs(),
      .app = &app,
      .overlay_backend = overlay_probe.backend,
      .overlay_wayland_limited = overlay_probe.wayland_limited,
      .window_geometry = geometry,
  });
  native->devices = std::move(devices);
  // Before any import can start: what runs cut short left behind.
  ::zorvel::radio::remove_leftovers(native->radio_dirs);
  app.manage(native);
  route_window_events_to(native);

  // 13.
  for (const char* event : {"ptt-state", "active-network", "preferences-updated"}) {
    app.listen(event, [native](std::string_view) { schedule_overlay_refresh(native); });
  }

  // 14. Other normalisations alone wait for the next save.
  if (loaded.dirty || migrated) {
    if (auto saved = native->save_preferences(); !saved) return saved;
  }

  // 15.
  restore_main_window(app, geometry);

  // 16.
  const BackgroundStarter starter{
      .spawn = [&app](std::string_view name, boost::asio::awaitable<void> task) {
        app.runtime().spawn(std::move(task), name);
      },
      .thread = [](std::string_view, std::function<void()> body) { return start_plain_thread(std::move(body)); },
  };
  BackgroundWork work = program_background_work();
  // The loop opens the saved devices first, which the voice commands own.
  work.control_loop = [](std::shared_ptr<Native> shared) {
    return control_loop(std::move(shared), voice_commands::configure_saved_audio);
  };
  if (auto started = start_background_work(work, native, starter); !started) return started;

  // 17. The label follows the language of this start only.
  return build_tray(app, preferences.language);
}

}  // namespace zorvel::desktop
