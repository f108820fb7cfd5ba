#include "commands/command_table.h"

#include <algorithm>

namespace zorvel::desktop {
namespace {

using enum Needs;
using enum Runs;
using enum ArgType;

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
    {"save_preferences", Native, Task, {{"value", Preferences}}},
    {"mute", Native, Inline, {{"microphone", Boolean}, {"deafen", Boolean}}},
    {"preview_dsp", Native, Inline, {{"value", Dsp}}},
    {"set_participant_volume", Native, Inline, {{"participantId", String}, {"gain", F32}}},
    {"capture_meter", Native, Inline},
    {"connection_quality", Native, Inline},
    {"diagnostics", Native, Task, {{"detailedStats", OptionalBoolean}}},
    {"initialize_audio", Native, Task},
    {"audio_devices", Nothing, Task},
    {"microphone_test", Native, Task, {{"enabled", Boolean}}},
    {"configure_audio", Native, Task, {{"input", OptionalString}, {"output", OptionalString}}},
    {"api", Native, Task, {{"path", String}, {"method", String}, {"body", OptionalJson}}},
    {"synchronize", Native, Task},
    {"open_zorvel_enter", Native, Task, {{"link", String}}},
    {"open_zorvel_space", Native, Task},
    {"set_user_name", Native, Inline, {{"name", String}}},
    {"ptt", Native, Inline, {{"pressed", Boolean}}},
    {"capture_binding", Native, Inline, {{"enabled", Boolean}}},
    {"input_devices", Nothing, Inline},
    {"radio_library", Native, Inline},
    {"radio_import_file", Native, Task, {{"path", String}}},
    {"radio_choose_file", Nothing, Task},
    {"radio_remove_media", Native, Task, {{"id", Uuid}}},
    {"radio_set_media_gain", Native, Task, {{"id", Uuid}, {"gainDb", F32}}},
    {"radio_save_playlist", Native, Task,
     {{"id", OptionalUuid}, {"name", String}, {"items", UuidArray}, {"repeat", OptionalBoolean}}},
    {"radio_delete_playlist", Native, Task, {{"id", Uuid}}},
    {"radio_play", Native, Task, {{"mediaId", Uuid}}},
    {"radio_pause", Native, Task},
    {"radio_resume", Native, Task},
    {"radio_seek", Native, Task, {{"positionMs", U64}}},
    {"radio_stop", Native, Task},
    {"radio_takeover", Native, Task},
    {"radio_return_auto", Native, Task},
    {"radio_broadcast_volume", Native, Inline, {{"volume", F32}}},
    {"radio_regisseurs", Native, Task},
    {"radio_share_media", Native, Task, {{"mediaId", Uuid}, {"recipientUserId", Uuid}}},
    {"radio_incoming_transfers", Native, Task},
    {"radio_receive_transfer", Native, Task, {{"transferId", Uuid}}},
    {"radio_youtube_metadata", Native, Task, {{"url", String}, {"analysisId", String}}},
    {"radio_youtube_download", Native, Task, {{"url", String}}},
    {"overlay", Native, Inline, {{"mode", String}, {"locked", Boolean}, {"options", OptionalOverlayOptions}}},
    {"overlay_snapshot", Native, Inline},
    {"overlay_position", Native, Inline, {{"x", I32}, {"y", I32}}},
    {"overlay_dimensions", Native, Inline, {{"width", F64}, {"height", F64}}},
    {"overlay_content_height", Native, Inline, {{"height", F64}}},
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
