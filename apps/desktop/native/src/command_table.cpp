#include "command_table.h"

#include <array>

namespace zorvel::desktop {
namespace {

using enum Needs;
using enum Runs;

constexpr std::array<CommandSpec, 57> kCommands{{
    {"login", Native, Task},
    {"logout", Native, Task},
    {"check_update", Native, Task},
    {"install_update", Native, Task},
    {"wait_for_native", App, Task},
    {"store_migration_status", Nothing, Task},
    {"store_migration_begin", Native, Task},
    {"store_migration_ready", Native, Task},
    {"store_migration_open_store", Nothing, Task},
    {"store_migration_handoff", Native, Task},
    {"open_microphone_settings", App, Inline},
    {"preferences", Native, Inline},
    {"save_preferences", Native, Task},
    {"mute", Native, Inline},
    {"preview_dsp", Native, Inline},
    {"set_participant_volume", Native, Inline},
    {"capture_meter", Native, Inline},
    {"connection_quality", Native, Inline},
    {"diagnostics", Native, Task},
    {"initialize_audio", Native, Task},
    {"audio_devices", Nothing, Task},
    {"microphone_test", Native, Task},
    {"configure_audio", Native, Task},
    {"api", Native, Task},
    {"synchronize", Native, Task},
    {"open_zorvel_enter", Native, Task},
    {"open_zorvel_space", Native, Task},
    {"set_user_name", Native, Inline},
    {"ptt", Native, Inline},
    {"capture_binding", Native, Inline},
    {"input_devices", Nothing, Inline},
    {"radio_library", Native, Inline},
    {"radio_import_file", Native, Task},
    {"radio_choose_file", Nothing, Task},
    {"radio_remove_media", Native, Task},
    {"radio_set_media_gain", Native, Task},
    {"radio_save_playlist", Native, Task},
    {"radio_delete_playlist", Native, Task},
    {"radio_play", Native, Task},
    {"radio_pause", Native, Task},
    {"radio_resume", Native, Task},
    {"radio_seek", Native, Task},
    {"radio_stop", Native, Task},
    {"radio_takeover", Native, Task},
    {"radio_return_auto", Native, Task},
    {"radio_broadcast_volume", Native, Inline},
    {"radio_regisseurs", Native, Task},
    {"radio_share_media", Native, Task},
    {"radio_incoming_transfers", Native, Task},
    {"radio_receive_transfer", Native, Task},
    {"radio_youtube_metadata", Native, Task},
    {"radio_youtube_download", Native, Task},
    {"overlay", Native, Inline},
    {"overlay_snapshot", Native, Inline},
    {"overlay_position", Native, Inline},
    {"overlay_dimensions", Native, Inline},
    {"overlay_content_height", Native, Inline},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

std::optional<CommandSpec> find_command(std::string_view name) {
  // Names are 3 to 26 bytes; anything else cannot match.
  if (name.size() < 3 || name.size() > 26) return std::nullopt;
  for (const auto& spec : kCommands) {
    if (spec.name == name) return spec;
  }
  return std::nullopt;
}

}  // namespace zorvel::desktop
