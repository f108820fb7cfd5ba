#pragma once
// The operator's media library: its records, the library file
// ("radio/library.json" with a backup beside it), the managed media
// directory and the one lock that every change takes.
//
// Nothing is cached: every operation reads the file again and every change
// rewrites it whole (temporary file, data sync, rename). Readers take no lock.
// All calls block; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"
#include "zorvel/radio/app_dirs.h"

namespace zorvel::radio {

struct RadioMedia {
  base::Uuid id;
  std::string title;
  std::string source_type;  // "LOCAL_FILE", "YOUTUBE", "SHARED", or any text read
  std::optional<std::string> source_url;
  std::string original_filename;  // empty when the source gave none
  std::string local_path;
  std::optional<std::int64_t> duration_ms;
  std::uint64_t file_size = 0;
  std::string sha256;  // 64 lower-case hex digits
  std::optional<std::string> thumbnail_url;
  std::string created_at;  // RFC 3339, UTC
  float gain_db = 0.0f;

  bool operator==(const RadioMedia&) const = default;
};

struct RadioPlaylist {
  base::Uuid id;
  std::string name;
  std::vector<base::Uuid> items;  // media ids in playing order, repeats allowed
  bool repeat = false;

  bool operator==(const RadioPlaylist&) const = default;
};

struct RadioLibrary {
  std::vector<RadioMedia> media;
  std::vector<RadioPlaylist> playlists;

  bool operator==(const RadioLibrary&) const = default;

  // The first media with this id or digest; none when there is none.
  const RadioMedia* find(const base::Uuid& id) const;
  const RadioMedia* find_sha256(std::string_view sha256) const;
};

std::expected<RadioMedia, base::Error> read_json(const base::json::Value& value, std::type_identity<RadioMedia>);
void write_json(base::json::Writer& writer, const RadioMedia& media);
std::expected<RadioPlaylist, base::Error> read_json(const base::json::Value& value, std::type_identity<RadioPlaylist>);
void write_json(base::json::Writer& writer, const RadioPlaylist& playlist);
std::expected<RadioLibrary, base::Error> read_json(const base::json::Value& value, std::type_identity<RadioLibrary>);
void write_json(base::json::Writer& writer, const RadioLibrary& library);

// Neither reading nor writing takes a library file larger than this.
inline constexpr std::uint64_t kLibraryMaxBytes = 8 * 1024 * 1024;

// The library file's text as a library: one JSON value and nothing after it
// but whitespace, no key twice in an object. Error "radio_library_invalid".
std::expected<RadioLibrary, base::Error> parse_library(std::string_view text);

// The library root, "<data>/radio"; makes sure radio/media and
// radio/downloads exist. Error "radio_storage_unavailable".
std::expected<std::filesystem::path, base::Error> radio_root(const AppDirs& dirs);

// The library as it is on disk now: the file, else its backup; empty when
// neither exists. Errors "radio_storage_unavailable",
// "radio_library_unavailable", "radio_library_invalid".
std::expected<RadioLibrary, base::Error> load_library(const AppDirs& dirs);

// One library file. Errors "radio_library_unavailable", "radio_library_invalid".
std::expected<RadioLibrary, base::Error> read_library(const std::filesystem::path& path);

// Replaces the library file with `library`, refreshing the backup from the
// file it replaces when that one is valid. Errors "radio_storage_unavailable",
// "radio_library_invalid", "radio_library_unavailable",
// "radio_storage_limit_reached" (the disk is full).
std::expected<void, base::Error> save_library(const AppDirs& dirs, const RadioLibrary& library);

// The canonical path of a media's file when it is a regular file inside
// radio/media (links resolved). Errors "radio_storage_unavailable",
// "radio_file_unavailable".
std::expected<std::filesystem::path, base::Error> managed_media_path(const AppDirs& dirs, std::string_view local_path);

// Removes what earlier runs left in the radio's own folders: library
// temporaries, downloads and partial transfers, copies cut short, and
// managed media files that no record names (only while the library file
// itself reads). Regular files only, never through a link; failures are
// ignored. Call once at start-up, before any import.
void remove_leftovers(const AppDirs& dirs);

namespace detail {
// The process-wide library write lock, held for the guard's life.
class LibraryWrite {
 public:
  LibraryWrite();
  ~LibraryWrite();
  LibraryWrite(const LibraryWrite&) = delete;
  LibraryWrite& operator=(const LibraryWrite&) = delete;
  bool broken() const;
  void mark_broken();
};
base::Error library_write_broken();
}  // namespace detail

// Runs `change` (answering std::expected<T, base::Error>) holding the
// process-wide library write lock, the right to change the library file. It
// blocks while another change runs, so never call it on the GTK thread. A
// change that throws breaks the lock for the life of the process: it and
// every later change answer "radio_library_unavailable" without running.
template <class F>
auto with_library_write(F&& change) -> decltype(change()) {
  detail::LibraryWrite held;
  if (held.broken()) return std::unexpected(detail::library_write_broken());
  try {
    return change();
  } catch (...) {
    held.mark_broken();
    return std::unexpected(detail::library_write_broken());
  }
}

}  // namespace zorvel::radio
