#include "commands/radio_commands.h"

#include <cmath>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/radio_file_dialog.h"
#include "state/native.h"
#include "zorvel/base/runtime.h"
#include "zorvel/radio/editing.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/library.h"

namespace zorvel::desktop::radio_commands {

namespace json = base::json;
namespace radio = ::zorvel::radio;

namespace {

std::unexpected<base::Error> failure(std::string_view code) { return std::unexpected(base::Error(std::string(code))); }

// Runs a library operation on the blocking pool; a pool task that fails
// (throws) answers `code`.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> off_thread(F operation, std::string_view code) {
  try {
    co_return co_await base::Runtime::get().spawn_blocking(std::move(operation));
  } catch (const std::exception& e) {
    co_return std::unexpected(base::Error(std::string(code), std::string("radio: ") + e.what()));
  }
}

template <class T>
CommandResult reply(const std::expected<T, base::Error>& result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return null_result();
  } else {
    return json_result(*result);
  }
}

// One write for every change made before it starts: a change that finds a
// write under way waits for the next, which covers it and all that came
// meanwhile. The event follows each write that landed.
Task save_volume(NativeRef native, std::uint64_t change) {
  auto& saves = native->volume_saves;
  auto held = co_await saves.lock.lock();
  if (saves.saved < change) {
    const std::uint64_t covered = saves.wanted.load();
    auto write = [native] { return native->save_preferences(); };
    saves.result = co_await base::Runtime::get().spawn_blocking(std::move(write));
    saves.saved = covered;
    if (saves.result) {
      const std::string record = native->preferences.with([](const Preferences& p) { return json::to_compact(p); });
      native->emit("preferences-updated", record);
    }
  }
  if (!saves.result) co_return std::unexpected(saves.result.error());
  co_return null_result();
}

}  // namespace

InlineReply radio_library(const NativeRef& native) {
  return [](radio::AppDirs dirs) -> Task {
    auto load = [dirs] { return radio::load_library(dirs); };
    co_return reply(co_await off_thread(std::move(load), "radio_library_unavailable"));
  }(native->radio_dirs);
}

InlineReply radio_broadcast_volume(const NativeRef& native, float volume) {
  if (!std::isfinite(volume) || volume < 0.0f || volume > 2.0f) return failure("invalid_preferences");
  if (native->radio) native->radio->volume.store(volume);
  native->preferences.with([volume](Preferences& p) { p.radio_broadcast_volume = volume; });
  return save_volume(native, ++native->volume_saves.wanted);
}

Task radio_import_file(NativeRef native, std::string path) {
  auto import = [dirs = native->radio_dirs, path = std::move(path)] {
    return radio::import_file_with_metadata(dirs, path, "LOCAL_FILE", {});
  };
  co_return reply(co_await off_thread(std::move(import), "radio_file_unavailable"));
}

Task radio_choose_file() {
  auto chosen = co_await choose_audio_file();
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  co_return json_result(*chosen);
}

Task radio_remove_media(NativeRef native, base::Uuid id) {
  auto remove = [dirs = native->radio_dirs, id] { return radio::remove_media(dirs, id); };
  co_return reply(co_await off_thread(std::move(remove), "radio_library_unavailable"));
}

Task radio_set_media_gain(NativeRef native, base::Uuid id, float gain_db) {
  auto set = [dirs = native->radio_dirs, id, gain_db] { return radio::set_media_gain(dirs, id, gain_db); };
  auto media = co_await off_thread(std::move(set), "radio_library_unavailable");
  // The media on air changes loudness at once, without a restart.
  if (media && native->radio && native->radio->media_id() == id) {
    native->radio->gain_db.store(clamp_media_gain(media->gain_db));
  }
  co_return reply(media);
}

Task radio_save_playlist(NativeRef native, std::optional<base::Uuid> id, std::string name, std::vector<base::Uuid> items,
                         std::optional<bool> repeat) {
  auto save = [dirs = native->radio_dirs, id, name = std::move(name), items = std::move(items), repeat] {
    return radio::save_playlist(dirs, id, name, items, repeat);
  };
  co_return reply(co_await off_thread(std::move(save), "radio_library_unavailable"));
}

Task radio_delete_playlist(NativeRef native, base::Uuid id) {
  auto remove = [dirs = native->radio_dirs, id] { return radio::delete_playlist(dirs, id); };
  co_return reply(co_await off_thread(std::move(remove), "radio_library_unavailable"));
}

}  // namespace zorvel::desktop::radio_commands
