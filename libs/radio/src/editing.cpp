#include "zorvel/radio/editing.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "zorvel/base/unicode_text.h"

namespace zorvel::radio {
namespace {

constexpr std::size_t kPlaylistNameLimit = 120;
constexpr float kGainLimitDb = 12.0f;

// One load, change and save under the write lock; `change` answers the
// reply, or an error that leaves the file as it was. `saved` runs after a
// successful save, still under the lock.
template <class F, class G = void (*)()>
auto edit(const AppDirs& dirs, F&& change, G&& saved = [] {}) {
  return with_library_write([&]() -> decltype(change(std::declval<RadioLibrary&>())) {
    auto library = load_library(dirs);
    if (!library) return std::unexpected(std::move(library.error()));
    auto reply = change(*library);
    if (!reply) return reply;
    if (auto written = save_library(dirs, *library); !written) return std::unexpected(std::move(written.error()));
    saved();
    return reply;
  });
}

base::Error media_not_found(const base::Uuid& id) {
  return base::Error("radio_media_not_found", "no media " + id.to_string());
}

}  // namespace

std::expected<void, base::Error> remove_media(const AppDirs& dirs, const base::Uuid& id) {
  std::string removed_path;
  return edit(
      dirs,
      [&](RadioLibrary& library) -> std::expected<void, base::Error> {
        const auto found = std::find_if(library.media.begin(), library.media.end(),
                                        [&](const RadioMedia& media) { return media.id == id; });
        if (found == library.media.end()) return std::unexpected(media_not_found(id));
        removed_path = found->local_path;
        library.media.erase(found);
        for (RadioPlaylist& playlist : library.playlists) std::erase(playlist.items, id);
        return {};
      },
      [&] {
        // Only once the library no longer names it, and never outside
        // radio/media. Still under the lock: an import of the same content
        // either found the media or finds its file gone.
        if (auto file = managed_media_path(dirs, removed_path)) {
          std::error_code ignored;
          std::filesystem::remove(*file, ignored);
        }
      });
}

std::expected<RadioPlaylist, base::Error> save_playlist(const AppDirs& dirs, std::optional<base::Uuid> id,
                                                        std::string_view name, const std::vector<base::Uuid>& items,
                                                        std::optional<bool> repeat) {
  const std::string trimmed = base::trim_unicode_space(name);
  if (trimmed.empty() || base::count_scalar_values(name) > kPlaylistNameLimit) {
    return std::unexpected(base::Error("invalid_name", "a playlist name must have 1 to 120 characters"));
  }
  return edit(dirs, [&](RadioLibrary& library) -> std::expected<RadioPlaylist, base::Error> {
    for (const base::Uuid& item : items) {
      if (!library.find(item)) return std::unexpected(media_not_found(item));
    }
    RadioPlaylist record;
    if (id) {
      record.id = *id;
    } else {
      auto fresh = base::Uuid::random();
      if (!fresh) return std::unexpected(base::Error("radio_library_unavailable", "no random source"));
      record.id = *fresh;
    }
    record.name = trimmed;
    record.items = items;
    const auto existing = std::find_if(library.playlists.begin(), library.playlists.end(),
                                       [&](const RadioPlaylist& playlist) { return playlist.id == record.id; });
    record.repeat = repeat.value_or(existing != library.playlists.end() && existing->repeat);
    if (existing != library.playlists.end()) {
      *existing = record;
    } else {
      library.playlists.push_back(record);
    }
    return record;
  });
}

std::expected<RadioMedia, base::Error> set_media_gain(const AppDirs& dirs, const base::Uuid& id, float gain_db) {
  if (!std::isfinite(gain_db) || gain_db < -kGainLimitDb || gain_db > kGainLimitDb) {
    return std::unexpected(base::Error("invalid_preferences", "a media gain must lie between -12 and 12 dB"));
  }
  return edit(dirs, [&](RadioLibrary& library) -> std::expected<RadioMedia, base::Error> {
    const auto found = std::find_if(library.media.begin(), library.media.end(),
                                    [&](const RadioMedia& media) { return media.id == id; });
    if (found == library.media.end()) return std::unexpected(media_not_found(id));
    found->gain_db = gain_db;
    return *found;
  });
}

std::expected<void, base::Error> delete_playlist(const AppDirs& dirs, const base::Uuid& id) {
  return edit(dirs, [&](RadioLibrary& library) -> std::expected<void, base::Error> {
    if (std::erase_if(library.playlists, [&](const RadioPlaylist& playlist) { return playlist.id == id; }) == 0) {
      return std::unexpected(base::Error("radio_playlist_not_found", "no playlist " + id.to_string()));
    }
    return {};
  });
}

}  // namespace zorvel::radio
