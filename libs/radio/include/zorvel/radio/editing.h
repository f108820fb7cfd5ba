#pragma once
// The library's four edits. Each takes the library write lock for one load,
// change and save, so call them off the GTK thread.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zorvel/base/error.h"
#include "zorvel/base/uuid.h"
#include "zorvel/radio/app_dirs.h"
#include "zorvel/radio/library.h"

namespace zorvel::radio {

// Removes the media, every reference to it in the playlists, and then its
// file when that lies in radio/media. Error "radio_media_not_found".
std::expected<void, base::Error> remove_media(const AppDirs& dirs, const base::Uuid& id);

// Creates or replaces a playlist. Errors "invalid_name" (trimmed empty, or
// more than 120 characters as given), "radio_media_not_found".
std::expected<RadioPlaylist, base::Error> save_playlist(const AppDirs& dirs, std::optional<base::Uuid> id,
                                                        std::string_view name, const std::vector<base::Uuid>& items,
                                                        std::optional<bool> repeat);

// Sets a media's gain. Errors "invalid_preferences" (not finite or outside
// -12..12 dB), "radio_media_not_found".
std::expected<RadioMedia, base::Error> set_media_gain(const AppDirs& dirs, const base::Uuid& id, float gain_db);

// Deletes a playlist. Error "radio_playlist_not_found".
std::expected<void, base::Error> delete_playlist(const AppDirs& dirs, const base::Uuid& id);

}  // namespace zorvel::radio
