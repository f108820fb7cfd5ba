#pragma once
// The shared native state every page command, background task and thread
// works on. Built once by the setup hook and registered with the shell; lives
// until the process ends and is shared by reference.
//
// Every mutable field is atomic or behind a lock of its own. Field locks held
// together are taken in the order: preferences, network lists, organisation
// name or speakers, push-to-talk state.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "presence/presence.h"
#include "state/http_client.h"
#include "state/locked.h"
#include "state/preferences.h"
#include "state/radio_runtime.h"
#include "zorvel/radio/app_dirs.h"
#include "zorvel/radio/tool_check.h"
#include "state/session.h"
#include "state/window_geometry.h"
#include "zorvel/base/async_mutex.h"
#include "zorvel/base/error.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"
#include "zorvel/domain/ptt.h"

namespace zorvel::audio_engine {
class Engine;
namespace pulse {
class DeviceThread;
}
}
namespace zorvel::webshell {
class App;
}

namespace zorvel::desktop {

// The rights a network's live voice room was joined with.
struct RoomRights {
  bool rx = false;
  bool tx = false;
  bool operator==(const RoomRights&) const = default;
};

// A key held on an input device: (device id, key code).
using DeviceKey = std::pair<std::string, std::uint16_t>;

// The sign-in session, held across network calls (renewal) under its
// asynchronous lock.
struct SessionSlot {
  base::AsyncMutex lock;
  std::optional<Session> value;  // guarded by lock
};

struct Native {
  // What the setup hook builds before `Native`.
  struct Parts {
    std::shared_ptr<audio_engine::Engine> engine;
    Presence presence;  // none: no task
    std::optional<Session> session;
    std::shared_ptr<HttpClient> http_client;
    std::string api_base;
    // Development builds: the API override's test CA, also trusted by the
    // realtime channel; empty: its built-in roots alone.
    std::string realtime_ca_file;
    Preferences preferences;
    std::shared_ptr<RadioRuntime> radio;
    // Where the radio keeps its library and tools; no data directory:
    // every radio file operation answers "radio_storage_unavailable".
    ::zorvel::radio::AppDirs radio_dirs;
    webshell::App* app = nullptr;  // none in tests without a shell
    std::string_view overlay_backend = "UNAVAILABLE";
    bool overlay_wayland_limited = false;
    std::optional<WindowGeometry> window_geometry;
    // Where a renewed session is written so that it survives a restart;
    // none: the session's keyring entry.
    std::function<std::expected<void, base::Error>(const Session&)> persist_session;
    // Deletes the stored session at sign-out; fails only when the keyring
    // cannot be reached. none: the session's keyring entry.
    std::function<std::expected<void, base::Error>()> forget_session;
    // The current time in Unix seconds; none: the system clock.
    std::function<std::int64_t()> unix_now;
    // Also hears every event sent to the pages (tests); none: only the shell.
    std::function<void(std::string_view event, std::string_view payload_json)> on_emit;
  };

  explicit Native(Parts parts);
  ~Native();
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  // Sends an event to the pages and the native listeners; nothing without a
  // shell. Any thread.
  void emit(std::string_view event, std::string_view payload_json) const;

  // The one writer of the preferences file. Error "config_unavailable".
  // The caller must not hold the preferences lock.
  std::expected<void, base::Error> save_preferences();

  // Writes the geometry to save next as the window file; nothing to save is
  // a success. Error "config_unavailable". Blocks; any thread.
  std::expected<void, base::Error> save_window_geometry();

  // The one authenticated call to the backend (gateway.cpp): checks the
  // method and path, sends the bearer token, renews the session ahead of its
  // expiry and once after a 401, marks every POST with an idempotency key
  // kept for its one resend, and answers the reply's JSON or an error code.
  // Any task; the path begins with "/api/v1/" and may carry a query.
  boost::asio::awaitable<std::expected<base::json::Value, base::Error>> request(
      std::string method, std::string path, std::optional<base::json::Value> body);
  // A new session from the refresh token, for a caller that used `used`
  // under `generation` (session_renewal.cpp). Renewals never overlap; a
  // caller whose token was renewed meanwhile gets that session without a
  // call. Only the gateway calls it. Any task.
  boost::asio::awaitable<std::expected<Session, base::Error>> renew_session(Session used, std::uint64_t generation);

  // One synchronisation pass with the backend (sync.cpp): the invitation
  // space or the chosen organisation, its access, names and networks, then
  // the rooms; with nothing chosen, tidies up what an earlier organisation
  // left. Holds sync_lock for the whole pass. Any task.
  boost::asio::awaitable<std::expected<void, base::Error>> synchronize();
  // Makes the voice rooms match `networks` (network_sync.cpp); the caller
  // holds sync_lock and passes the preferences of its pass's start.
  boost::asio::awaitable<std::expected<void, base::Error>> synchronize_networks(Preferences snapshot,
                                                                                base::json::Value networks);
  // Back to a signed-in user with no organisation (access_reset.cpp): acts
  // only while `organization` is the stored one (both none counts as equal).
  // Error: that of the preferences write. Any task.
  boost::asio::awaitable<std::expected<void, base::Error>> clear_client_organization(
      std::optional<base::Uuid> organization, std::optional<std::string> code);

  // Fields that own resources, in this order.
  std::shared_ptr<audio_engine::Engine> engine;
  Presence presence;
  SessionSlot session;
  std::shared_ptr<HttpClient> http_client;
  std::string api_base;
  const std::string realtime_ca_file;
  Locked<Preferences> preferences;
  Locked<std::string> organization_name{std::string("Organisation")};
  Locked<std::string> user_name;
  Locked<domain::Ptt> ptt;
  Locked<std::vector<base::json::Value>> networks;      // joined networks in use (network records)
  Locked<std::vector<base::json::Value>> network_list;  // the list as last received
  Locked<std::map<base::Uuid, std::vector<std::string>>> speakers;
  Locked<std::set<DeviceKey>> pressed_keys;
  Locked<std::optional<DeviceKey>> capture_candidate;  // modifier pending during binding capture
  Locked<std::map<base::Uuid, RoomRights>> connections;
  std::shared_ptr<RadioRuntime> radio;
  const ::zorvel::radio::AppDirs radio_dirs;
  webshell::App* app;

  // Changes whenever the session is dropped or replaced other than by a
  // renewal; a call that started under another value returns
  // "session_required". Sign-in and sign-out change it under the session lock.
  std::atomic<std::uint64_t> session_generation{0};
  base::AsyncMutex renew_lock;  // session renewal, sign-in and sign-out; before the session lock
  base::AsyncMutex audio_lock;  // audio-device configuration
  // The sound-server thread; set once at setup, none without it.
  std::shared_ptr<audio_engine::pulse::DeviceThread> devices;
  base::AsyncMutex sync_lock;   // synchronisation with the backend
  base::AsyncMutex ytdlp_lock;  // the managed yt-dlp install
  // Which outside programs ran their check, so a command does not start one to ask.
  ::zorvel::radio::ToolCheck tool_check;
  // The broadcast volume's coalesced preferences writes (radio_commands.cpp).
  struct VolumeSaves {
    base::AsyncMutex lock;            // held by the one write under way
    std::atomic<std::uint64_t> wanted{0};  // changes made
    std::uint64_t saved = 0;          // guarded by lock: changes the last write covered
    std::expected<void, base::Error> result;  // guarded by lock: that write's outcome
  } volume_saves;
  const std::string_view overlay_backend;
  const bool overlay_wayland_limited;
  Locked<std::optional<WindowGeometry>> window_geometry;
  std::atomic<std::uint64_t> window_geometry_generation{0};
  std::atomic<bool> capturing_binding{false};
  const std::function<std::expected<void, base::Error>(const Session&)> persist_session;
  const std::function<std::expected<void, base::Error>()> forget_session;
  const std::function<std::int64_t()> unix_now;
  const std::function<void(std::string_view event, std::string_view payload_json)> on_emit;
};

}  // namespace zorvel::desktop
