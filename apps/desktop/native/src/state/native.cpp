#include "state/native.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "state/preferences_file.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/webshell/app.h"

namespace zorvel::desktop {

Native::Native(Parts parts)
    : engine(std::move(parts.engine)),
      presence(std::move(parts.presence)),
      http_client(std::move(parts.http_client)),
      api_base(std::move(parts.api_base)),
      realtime_ca_file(std::move(parts.realtime_ca_file)),
      preferences(std::move(parts.preferences)),
      radio(std::move(parts.radio)),
      radio_dirs(std::move(parts.radio_dirs)),
      app(parts.app),
      overlay_backend(parts.overlay_backend),
      overlay_wayland_limited(parts.overlay_wayland_limited),
      window_geometry(std::move(parts.window_geometry)),
      persist_session(parts.persist_session
                          ? std::move(parts.persist_session)
                          : [](const Session& renewed) { return desktop::save_session(renewed); }),
      forget_session(parts.forget_session ? std::move(parts.forget_session)
                                          : []() -> std::expected<void, base::Error> {
        auto entry = keyring();
        if (!entry) return std::unexpected(std::move(entry.error()));
        return entry->remove();
      }),
      unix_now(parts.unix_now ? std::move(parts.unix_now) : [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
      }),
      on_emit(std::move(parts.on_emit)) {
  session.value = std::move(parts.session);
}

Native::~Native() = default;

void Native::emit(std::string_view event, std::string_view payload_json) const {
  if (on_emit) on_emit(event, payload_json);
  if (app != nullptr) app->emit(event, payload_json);
}

std::expected<void, base::Error> Native::save_preferences() { return desktop::save_preferences(preferences); }

std::expected<void, base::Error> Native::save_window_geometry() {
  return desktop::save_window_geometry(window_geometry);
}

}  // namespace zorvel::desktop
