#include "commands/command_table.h"

#include <algorithm>

#include "commands/backend_commands.h"
#include "commands/command_row.h"
#include "commands/diagnostics.h"
#include "commands/dispatcher.h"
#include "commands/overlay_commands.h"
#include "commands/preferences_commands.h"
#include "commands/ptt_commands.h"
#include "commands/radio_commands.h"
#include "commands/radio_station_commands.h"
#include "commands/radio_transfer_commands.h"
#include "commands/radio_youtube_commands.h"
#include "commands/sign_in.h"
#include "commands/startup_wait.h"
#include "commands/store_migration.h"
#include "commands/updates.h"
#include "commands/voice_commands.h"

namespace zorvel::desktop {
namespace {

using command_row::HostRef;
using command_row::NativeRef;
using command_row::Task;

// Bodies whose own module answers in another form. Each takes what its
// command needs, even where this platform's answer does not use it.
namespace bodies {

// The host is the wait's only way to the shell's registry: it is held for
// the whole wait.
Task wait_for_native(HostRef host) {
  auto registered = [host] { return host->native() != nullptr; };
  co_return from_void(co_await desktop::wait_for_native(std::move(registered)));
}

Task store_migration_status() { co_return store_migration::status_json(); }
Task store_migration_begin(NativeRef) { co_return from_void(store_migration::unavailable()); }
Task store_migration_ready(HostRef host, NativeRef) {
  auto slot = host->profile_import();
  co_return from_void(slot ? store_migration::ready(*slot) : store_migration::unavailable());
}
Task store_migration_open_store() { co_return from_void(store_migration::unavailable()); }
Task store_migration_handoff(NativeRef) { co_return from_void(store_migration::unavailable()); }

// The settings page would open through the shell.
CommandResult open_microphone_settings(CommandHost&) { return from_void(desktop::open_microphone_settings()); }

// Without the key, the short report.
Task diagnostics(NativeRef native, std::optional<bool> detailed_stats) {
  return diagnostics::diagnostics(std::move(native), detailed_stats.value_or(false));
}

}  // namespace bodies

using namespace radio_commands;
using namespace radio_station_commands;
using namespace radio_transfer_commands;

constexpr std::array<CommandSpec, 57> kCommands{{
    task_command<sign_in::login>("login"),
    task_command<sign_in::logout>("logout"),
    task_command<updates::check_update>("check_update"),
    task_command<updates::install_update>("install_update"),
    task_command<bodies::wait_for_native>("wait_for_native"),
    task_command<bodies::store_migration_status>("store_migration_status"),
    task_command<bodies::store_migration_begin>("store_migration_begin"),
    task_command<bodies::store_migration_ready>("store_migration_ready"),
    task_command<bodies::store_migration_open_store>("store_migration_open_store"),
    task_command<bodies::store_migration_handoff>("store_migration_handoff"),
    inline_command<bodies::open_microphone_settings>("open_microphone_settings"),
    inline_command<preferences_commands::preferences>("preferences"),
    task_command<preferences_commands::save_preferences>("save_preferences", "value"),
    inline_command<voice_commands::mute>("mute", "microphone", "deafen"),
    inline_command<voice_commands::preview_dsp>("preview_dsp", "value"),
    inline_command<voice_commands::set_participant_volume>("set_participant_volume", "participantId", "gain"),
    inline_command<voice_commands::capture_meter>("capture_meter"),
    inline_command<diagnostics::connection_quality>("connection_quality"),
    task_command<bodies::diagnostics>("diagnostics", "detailedStats"),
    task_command<voice_commands::initialize_audio>("initialize_audio"),
    task_command<voice_commands::audio_devices>("audio_devices"),
    task_command<voice_commands::microphone_test>("microphone_test", "enabled"),
    task_command<voice_commands::configure_audio>("configure_audio", "input", "output"),
    task_command<backend_commands::api>("api", "path", "method", "body"),
    task_command<backend_commands::synchronize>("synchronize"),
    task_command<backend_commands::open_zorvel_enter>("open_zorvel_enter", "link"),
    task_command<backend_commands::open_zorvel_space>("open_zorvel_space"),
    inline_command<backend_commands::set_user_name>("set_user_name", "name"),
    inline_command<pick<CommandResult(Native&, bool)>(ptt_commands::ptt)>("ptt", "pressed"),
    inline_command<pick<CommandResult(Native&, bool)>(ptt_commands::capture_binding)>("capture_binding", "enabled"),
    inline_command<ptt_commands::input_devices>("input_devices"),
    inline_command<radio_library>("radio_library"),
    task_command<radio_import_file>("radio_import_file", "path"),
    task_command<radio_choose_file>("radio_choose_file"),
    task_command<radio_remove_media>("radio_remove_media", "id"),
    task_command<radio_set_media_gain>("radio_set_media_gain", "id", "gainDb"),
    task_command<radio_save_playlist>("radio_save_playlist", "id", "name", "items", "repeat"),
    task_command<radio_delete_playlist>("radio_delete_playlist", "id"),
    task_command<radio_play>("radio_play", "mediaId"),
    task_command<radio_pause>("radio_pause"),
    task_command<radio_resume>("radio_resume"),
    task_command<radio_seek>("radio_seek", "positionMs"),
    task_command<radio_stop>("radio_stop"),
    task_command<radio_takeover>("radio_takeover"),
    task_command<radio_return_auto>("radio_return_auto"),
    inline_command<radio_broadcast_volume>("radio_broadcast_volume", "volume"),
    task_command<radio_regisseurs>("radio_regisseurs"),
    task_command<radio_share_media>("radio_share_media", "mediaId", "recipientUserId"),
    task_command<radio_incoming_transfers>("radio_incoming_transfers"),
    task_command<radio_receive_transfer>("radio_receive_transfer", "transferId"),
    task_command<radio_youtube_commands::radio_youtube_metadata>("radio_youtube_metadata", "url", "analysisId"),
    task_command<radio_youtube_commands::radio_youtube_download>("radio_youtube_download", "url"),
    inline_command<overlay_commands::overlay>("overlay", "mode", "locked", "options"),
    inline_command<overlay_commands::overlay_snapshot>("overlay_snapshot"),
    inline_command<overlay_commands::overlay_position>("overlay_position", "x", "y"),
    inline_command<overlay_commands::overlay_dimensions>("overlay_dimensions", "width", "height"),
    inline_command<overlay_commands::overlay_content_height>("overlay_content_height", "height"),
}};

constexpr std::size_t kShortest = 3;
constexpr std::size_t kLongest = 26;

static_assert(std::ranges::all_of(kCommands, [](const CommandSpec& c) {
  return c.name.size() >= kShortest && c.name.size() <= kLongest;
}));

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* command_entry(std::string_view name) {
  // A name of another length cannot match; only names of its length are compared.
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (const auto& spec : kCommands) {
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  }
  return nullptr;
}

std::optional<CommandSpec> find_command(std::string_view name) {
  if (const CommandSpec* spec = command_entry(name)) return *spec;
  return std::nullopt;
}

}  // namespace zorvel::desktop
