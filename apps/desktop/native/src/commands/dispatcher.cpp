#include "commands/dispatcher.h"

#include <array>
#include <cassert>

#include "commands/backend_commands.h"
#include "commands/command_args.h"
#include "commands/command_result.h"
#include "commands/command_table.h"
#include "commands/diagnostics.h"
#include "state/native.h"
#include "commands/overlay_commands.h"
#include "commands/preferences_commands.h"
#include "commands/ptt_commands.h"
#include "commands/radio_commands.h"
#include "commands/sign_in.h"
#include "commands/startup_wait.h"
#include "commands/store_migration.h"
#include "commands/updates.h"
#include "commands/voice_commands.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {
namespace {

namespace json = base::json;
using Task = boost::asio::awaitable<CommandResult>;
using HostRef = std::shared_ptr<CommandHost>;
using NativeRef = std::shared_ptr<Native>;

// Inline bodies get `Native` only when the command needs it (else null).
using InlineBody = CommandResult (*)(CommandHost& host, Native* native, Arguments& args);
// Task bodies return the body's coroutine, which owns its arguments.
using TaskBody = Task (*)(HostRef host, NativeRef native, Arguments args);

struct Route {
  std::string_view name;
  InlineBody inline_body = nullptr;
  TaskBody task_body = nullptr;
};

// The host is the wait's only way to the shell's registry: it is held for
// the whole wait.
Task wait_for_native_task(HostRef host) {
  auto registered = [host] { return host->native() != nullptr; };
  co_return from_void(co_await wait_for_native(std::move(registered)));
}

Task immediate(CommandResult result) { co_return result; }

using namespace radio_commands;

// One row per command, in the order of the command table.
const std::array<Route, 57> kRoutes{{
    {"login", nullptr, [](HostRef, NativeRef n, Arguments) { return sign_in::login(std::move(n)); }},
    {"logout", nullptr, [](HostRef, NativeRef n, Arguments) { return sign_in::logout(std::move(n)); }},
    {"check_update", nullptr, [](HostRef, NativeRef n, Arguments) { return updates::check_update(std::move(n)); }},
    {"install_update", nullptr, [](HostRef, NativeRef n, Arguments) { return updates::install_update(std::move(n)); }},
    {"wait_for_native", nullptr, [](HostRef h, NativeRef, Arguments) { return wait_for_native_task(std::move(h)); }},
    {"store_migration_status", nullptr,
     [](HostRef, NativeRef, Arguments) { return immediate(store_migration::status_json()); }},
    {"store_migration_begin", nullptr,
     [](HostRef, NativeRef, Arguments) { return immediate(from_void(store_migration::unavailable())); }},
    {"store_migration_ready", nullptr,
     [](HostRef h, NativeRef, Arguments) {
       auto slot = h->profile_import();
       return immediate(from_void(slot ? store_migration::ready(*slot) : store_migration::unavailable()));
     }},
    {"store_migration_open_store", nullptr,
     [](HostRef, NativeRef, Arguments) { return immediate(from_void(store_migration::unavailable())); }},
    {"store_migration_handoff", nullptr,
     [](HostRef, NativeRef, Arguments) { return immediate(from_void(store_migration::unavailable())); }},
    {"open_microphone_settings", [](CommandHost&, Native*, Arguments&) { return from_void(open_microphone_settings()); }},
    {"preferences", [](CommandHost&, Native* n, Arguments&) { return preferences_commands::preferences(*n); }},
    {"save_preferences", nullptr,
     [](HostRef, NativeRef n, Arguments a) {
       return preferences_commands::save_preferences(std::move(n), a.take<Preferences>(0));
     }},
    {"mute",
     [](CommandHost&, Native* n, Arguments& a) { return voice_commands::mute(*n, a.at<bool>(0), a.at<bool>(1)); }},
    {"preview_dsp",
     [](CommandHost&, Native* n, Arguments& a) {
       return voice_commands::preview_dsp(*n, a.at<audio_engine::Dsp>(0));
     }},
    {"set_participant_volume",
     [](CommandHost&, Native* n, Arguments& a) {
       return voice_commands::set_participant_volume(*n, a.at<std::string>(0), a.at<float>(1));
     }},
    {"capture_meter", [](CommandHost&, Native* n, Arguments&) { return voice_commands::capture_meter(*n); }},
    {"connection_quality", [](CommandHost&, Native* n, Arguments&) { return diagnostics::connection_quality(*n); }},
    {"diagnostics", nullptr,
     [](HostRef, NativeRef n, Arguments a) {
       return diagnostics::diagnostics(std::move(n), a.at<std::optional<bool>>(0).value_or(false));
     }},
    {"initialize_audio", nullptr,
     [](HostRef, NativeRef n, Arguments) { return voice_commands::initialize_audio(std::move(n)); }},
    {"audio_devices", nullptr, [](HostRef, NativeRef, Arguments) { return voice_commands::audio_devices(); }},
    {"microphone_test", nullptr,
     [](HostRef, NativeRef n, Arguments a) { return voice_commands::microphone_test(std::move(n), a.at<bool>(0)); }},
    {"configure_audio", nullptr,
     [](HostRef, NativeRef n, Arguments a) {
       return voice_commands::configure_audio(std::move(n), a.take<std::optional<std::string>>(0),
                                              a.take<std::optional<std::string>>(1));
     }},
    {"api", nullptr,
     [](HostRef, NativeRef n, Arguments a) {
       return backend_commands::api(std::move(n), a.take<std::string>(0), a.take<std::string>(1),
                                    a.take<std::optional<json::Value>>(2));
     }},
    {"synchronize", nullptr, [](HostRef, NativeRef n, Arguments) { return backend_commands::synchronize(std::move(n)); }},
    {"open_zorvel_enter", nullptr,
     [](HostRef, NativeRef n, Arguments a) {
       return backend_commands::open_zorvel_enter(std::move(n), a.take<std::string>(0));
     }},
    {"open_zorvel_space", nullptr,
     [](HostRef, NativeRef n, Arguments) { return backend_commands::open_zorvel_space(std::move(n)); }},
    {"set_user_name",
     [](CommandHost&, Native* n, Arguments& a) { return backend_commands::set_user_name(*n, a.at<std::string>(0)); }},
    {"ptt", [](CommandHost&, Native* n, Arguments& a) { return ptt_commands::ptt(*n, a.at<bool>(0)); }},
    {"capture_binding",
     [](CommandHost&, Native* n, Arguments& a) { return ptt_commands::capture_binding(*n, a.at<bool>(0)); }},
    {"input_devices", [](CommandHost&, Native*, Arguments&) { return ptt_commands::input_devices(); }},
    {"radio_library", [](CommandHost&, Native* n, Arguments&) { return radio_library(*n); }},
    {"radio_import_file", nullptr,
     [](HostRef, NativeRef n, Arguments a) { return radio_import_file(std::move(n), a.take<std::string>(0)); }},
    {"radio_choose_file", nullptr, [](HostRef, NativeRef, Arguments) { return radio_choose_file(); }},
    {"radio_remove_media", nullptr,
     [](HostRef, NativeRef n, Arguments a) { return radio_remove_media(std::move(n), a.at<base::Uuid>(0)); }},
    {"radio_set_media_gain", nullptr,
     [](HostRef, NativeRef n, Arguments a) {
       return radio_set_media_gain(std::move(n), a.at<base::Uuid>(0), a.at<float>(1));
     }},
    {"radio_save_playlist", nullptr,
     [](HostRef, NativeRef n, Arguments a) {
       return radio_save_playlist(std::move(n), a.at<std::optional<base::Uuid>>(0), a.take<std::string>(1),
                                  a.take<std::vector<base::Uuid>>(2), a.at<std::optional<bool>>(3));
     }},
    {"radio_delete_playlist", nullptr,
     [](HostRef, NativeRef n, Arguments a) { return radio_delete_playlist(std::move(n), a.at<base::Uuid>(0)); }},
    {"radio_play", nullptr,
     [](HostRef, NativeRef n, Arguments a) { return radio_play(std::move(n), a.at<base::Uuid>(0)); }},
    {"radio_pause", nullptr, [](HostRef, NativeRef n, Arguments) { return radio_pause(std::move(n)); }},
    {"radio_resume", nullptr, [](HostRef, NativeRef n, Arguments) { return radio_resume(std::move(n)); }},
    {"radio_seek", nullptr,
     [](HostRef, NativeRef n, Arguments a) { return radio_seek(std::move(n), a.at<std::uint64_t>(0)); }},
    {"radio_stop", nullptr, [](HostRef, NativeRef n, Arguments) { return radio_stop(std::move(n)); }},
    {"radio_takeover", nullptr, [](HostRef, NativeRef n, Arguments) { return radio_takeover(std::move(n)); }},
    {"radio_return_auto", nullptr, [](HostRef, NativeRef n, Arguments) { return radio_return_auto(std::move(n)); }},
    {"radio_broadcast_volume",
     [](CommandHost&, Native* n, Arguments& a) { return radio_broadcast_volume(*n, a.at<float>(0)); }},
    {"radio_regisseurs", nullptr, [](HostRef, NativeRef n, Arguments) { return radio_regisseurs(std::move(n)); }},
    {"radio_share_media", nullptr,
     [](HostRef, NativeRef n, Arguments a) {
       return radio_share_media(std::move(n), a.at<base::Uuid>(0), a.at<base::Uuid>(1));
     }},
    {"radio_incoming_transfers", nullptr,
     [](HostRef, NativeRef n, Arguments) { return radio_incoming_transfers(std::move(n)); }},
    {"radio_receive_transfer", nullptr,
     [](HostRef, NativeRef n, Arguments a) { return radio_receive_transfer(std::move(n), a.at<base::Uuid>(0)); }},
    {"radio_youtube_metadata", nullptr,
     [](HostRef, NativeRef n, Arguments a) {
       return radio_youtube_metadata(std::move(n), a.take<std::string>(0), a.take<std::string>(1));
     }},
    {"radio_youtube_download", nullptr,
     [](HostRef, NativeRef n, Arguments a) { return radio_youtube_download(std::move(n), a.take<std::string>(0)); }},
    {"overlay",
     [](CommandHost&, Native* n, Arguments& a) {
       return overlay_commands::overlay(*n, a.at<std::string>(0), a.at<bool>(1), a.at<std::optional<OverlayOptions>>(2));
     }},
    {"overlay_snapshot", [](CommandHost&, Native* n, Arguments&) { return overlay_commands::overlay_snapshot(*n); }},
    {"overlay_position",
     [](CommandHost&, Native* n, Arguments& a) {
       return overlay_commands::overlay_position(*n, a.at<std::int32_t>(0), a.at<std::int32_t>(1));
     }},
    {"overlay_dimensions",
     [](CommandHost&, Native* n, Arguments& a) {
       return overlay_commands::overlay_dimensions(*n, a.at<double>(0), a.at<double>(1));
     }},
    {"overlay_content_height",
     [](CommandHost&, Native* n, Arguments& a) { return overlay_commands::overlay_content_height(*n, a.at<double>(0)); }},
}};

const Route& route_of(const CommandSpec& spec) {
  // The two tables share their order; a mismatch is a programming error.
  const std::size_t index = static_cast<std::size_t>(&spec - command_table().data());
  assert(index < kRoutes.size() && kRoutes[index].name == spec.name);
  return kRoutes[index];
}

void answer(CommandCall& call, CommandResult result) {
  if (result) {
    call.resolve(std::move(*result));
  } else {
    call.reject(json::to_compact(result.error().code));
  }
}

boost::asio::awaitable<void> run_task(const CommandSpec* spec, HostRef host, CommandCall call) {
  NativeRef native;
  if (spec->needs == Needs::Native) {
    native = host->native();
    if (!native) {
      call.reject(json::to_compact(state_unavailable_message(spec->name)));
      co_return;
    }
  }
  auto args = decode_arguments(*spec, call.payload_json);
  if (!args) {
    call.reject(json::to_compact(args.error().code));
    co_return;
  }
  CommandResult result = co_await route_of(*spec).task_body(std::move(host), std::move(native), std::move(*args));
  answer(call, std::move(result));
}

}  // namespace

std::string state_unavailable_message(std::string_view command) {
  return "state not available for command " + std::string(command) + ": the native core is not ready";
}

bool invoke_handler(const std::shared_ptr<CommandHost>& host, CommandCall call) {
  const CommandSpec* spec = command_entry(call.command);
  if (spec == nullptr) return false;
  if (spec->runs == Runs::Task) {
    host->spawn(run_task(spec, host, std::move(call)));
    return true;
  }
  NativeRef native;
  if (spec->needs == Needs::Native) {
    native = host->native();
    if (!native) {
      call.reject(json::to_compact(state_unavailable_message(spec->name)));
      return true;
    }
  }
  auto args = decode_arguments(*spec, call.payload_json);
  if (!args) {
    call.reject(json::to_compact(args.error().code));
    return true;
  }
  answer(call, route_of(*spec).inline_body(*host, native.get(), *args));
  return true;
}

}  // namespace zorvel::desktop
