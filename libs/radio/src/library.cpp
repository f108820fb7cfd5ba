#include "zorvel/radio/library.h"

#include "zorvel/base/unique_fd.h"
#include "file_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

constexpr std::string_view kStorageUnavailable = "radio_storage_unavailable";
constexpr std::string_view kLibraryUnavailable = "radio_library_unavailable";
constexpr std::string_view kLibraryInvalid = "radio_library_invalid";
constexpr std::string_view kFileUnavailable = "radio_file_unavailable";

constexpr auto kMedia = json::object_record<RadioMedia>(
    "RadioMedia", json::required("id", &RadioMedia::id), json::required("title", &RadioMedia::title),
    json::required("source_type", &RadioMedia::source_type), json::field("source_url", &RadioMedia::source_url),
    json::field("original_filename", &RadioMedia::original_filename),
    json::required("local_path", &RadioMedia::local_path), json::field("duration_ms", &RadioMedia::duration_ms),
    json::required("file_size", &RadioMedia::file_size), json::required("sha256", &RadioMedia::sha256),
    json::field("thumbnail_url", &RadioMedia::thumbnail_url), json::required("created_at", &RadioMedia::created_at),
    json::field("gain_db", &RadioMedia::gain_db));

constexpr auto kPlaylist = json::object_record<RadioPlaylist>(
    "RadioPlaylist", json::required("id", &RadioPlaylist::id), json::required("name", &RadioPlaylist::name),
    json::required("items", &RadioPlaylist::items), json::field("repeat", &RadioPlaylist::repeat));

constexpr auto kLibrary = json::object_record<RadioLibrary>(
    "RadioLibrary", json::field("media", &RadioLibrary::media), json::field("playlists", &RadioLibrary::playlists));

base::Error failure(std::string_view code, const fs::path& path, std::string_view what, int error = 0) {
  std::string message = "radio library: " + path.string() + ": " + std::string(what);
  if (error != 0) message += std::string(": ") + std::strerror(error);
  return {std::string(code), std::move(message)};
}

using Fd = base::UniqueFd;


// 0 when `dir` is a directory now, else the errno of the failure. Missing
// parents are made too; everything made is private to the user.
int make_private_directories(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (const int error = make_private_directories(parent); error != 0) return error;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  const int error = errno;
  // Another process may have made it meanwhile.
  if (error == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return error;
}

// The bytes of one library file; a file above the size limit is not opened.
std::expected<std::string, base::Error> read_library_text(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(failure(kLibraryUnavailable, path, "no status", errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(failure(kLibraryUnavailable, path, "not a regular file"));
  if (static_cast<std::uint64_t>(info.st_size) > kLibraryMaxBytes) {
    return std::unexpected(failure(kLibraryInvalid, path, "larger than 8388608 bytes"));
  }
  // No blocking on a FIFO put there in the meantime.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(failure(kLibraryUnavailable, path, "cannot be opened", errno));
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(failure(kLibraryUnavailable, path, "not a regular file"));
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, kLibraryMaxBytes)));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(kLibraryUnavailable, path, "cannot be read", errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // It may have grown since its status was taken.
    if (text.size() > kLibraryMaxBytes) {
      return std::unexpected(failure(kLibraryInvalid, path, "larger than 8388608 bytes"));
    }
  }
  return text;
}

std::expected<RadioLibrary, base::Error> parse_file(const fs::path& path, std::string_view text) {
  auto library = parse_library(text);
  if (!library) return std::unexpected(failure(kLibraryInvalid, path, library.error().message));
  return library;
}

// Writes `bytes` to the new file `path` (mode 0600) and syncs its data. A
// full disk has its own code, so the page can say so.
std::expected<void, base::Error> write_new_file(const fs::path& path, std::string_view bytes) {
  const auto failed = [&](std::string_view what, int error) {
    const std::string_view code = internal::disk_full(error) ? internal::kStorageFull : kLibraryUnavailable;
    return std::unexpected(failure(code, path, what, error));
  };
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return failed("cannot be created", errno);
  if (const int error = internal::write_all(fd.get(), bytes.data(), bytes.size()); error != 0) {
    return failed("cannot be written", error);
  }
  if (::fdatasync(fd.get()) != 0) return failed("cannot be flushed", errno);
  if (!fd.close()) return failed("cannot be closed", errno);
  return {};
}

std::expected<void, base::Error> rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    return std::unexpected(failure(kLibraryUnavailable, to, "cannot be replaced by " + from.string(), error));
  }
  return {};
}

using internal::sync_directory;

// "library.<uuid>.tmp" beside the library file, a new name for every write.
std::expected<fs::path, base::Error> temporary_path(const fs::path& root) {
  auto id = base::Uuid::random();
  if (!id) return std::unexpected(failure(kLibraryUnavailable, root, "no name for a temporary file: " + id.error().text()));
  return root / ("library." + id->to_string() + ".tmp");
}

// Replaces `target` with `bytes` through a synced temporary file; a failure
// removes the temporary, so a failed write leaves nothing behind.
std::expected<void, base::Error> replace_file(const fs::path& root, const fs::path& target, std::string_view bytes) {
  auto temporary = temporary_path(root);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  auto written = write_new_file(*temporary, bytes);
  if (written) written = rename_file(*temporary, target);
  if (!written) {
    // An O_EXCL create that failed made nothing, and the name is fresh.
    ::unlink(temporary->c_str());
    return written;
  }
  return {};
}

bool inside(const fs::path& dir, const fs::path& path) {
  auto d = dir.begin();
  auto p = path.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (p == path.end() || *d != *p) return false;
  }
  return p != path.end();
}

struct WriteLock {
  std::mutex mutex;
  bool broken = false;  // guarded by mutex
};

WriteLock& write_lock() {
  static WriteLock lock;
  return lock;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

std::expected<RadioMedia, base::Error> read_json(const json::Value& value, std::type_identity<RadioMedia>) {
  return json::read_fields(value, kMedia);
}
void write_json(json::Writer& writer, const RadioMedia& media) { json::write_fields(writer, media, kMedia); }

std::expected<RadioPlaylist, base::Error> read_json(const json::Value& value, std::type_identity<RadioPlaylist>) {
  return json::read_fields(value, kPlaylist);
}
void write_json(json::Writer& writer, const RadioPlaylist& playlist) {
  json::write_fields(writer, playlist, kPlaylist);
}

std::expected<RadioLibrary, base::Error> read_json(const json::Value& value, std::type_identity<RadioLibrary>) {
  return json::read_fields(value, kLibrary);
}
void write_json(json::Writer& writer, const RadioLibrary& library) { json::write_fields(writer, library, kLibrary); }

const RadioMedia* RadioLibrary::find(const base::Uuid& id) const {
  for (const auto& entry : media) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const RadioMedia* RadioLibrary::find_sha256(std::string_view sha256) const {
  for (const auto& entry : media) {
    if (entry.sha256 == sha256) return &entry;
  }
  return nullptr;
}

std::expected<RadioLibrary, base::Error> parse_library(std::string_view text) {
  auto refused = [](const base::Error& error) {
    return std::unexpected(base::Error{std::string(kLibraryInvalid), "not a library: " + error.text()});
  };
  auto value = json::parse(text);
  if (!value) return refused(value.error());
  if (json::has_duplicate_key(text)) return refused(base::Error{"duplicate_field", "an object names a key twice"});
  auto library = json::read<RadioLibrary>(*value);
  if (!library) return refused(library.error());
  return library;
}

// ---------------------------------------------------------------------------
// Files

std::expected<fs::path, base::Error> radio_root(const AppDirs& dirs) {
  auto data = data_dir(dirs);
  if (!data) return std::unexpected(std::move(data.error()));
  const fs::path root = *data / "radio";
  for (const fs::path& dir : {root / "media", root / "downloads"}) {
    if (const int error = make_private_directories(dir); error != 0) {
      return std::unexpected(failure(kStorageUnavailable, dir, "cannot be made a directory", error));
    }
  }
  return root;
}

std::expected<RadioLibrary, base::Error> read_library(const fs::path& path) {
  auto text = read_library_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_file(path, *text);
}

std::expected<RadioLibrary, base::Error> load_library(const AppDirs& dirs) {
  auto root = radio_root(dirs);
  if (!root) return std::unexpected(std::move(root.error()));
  const fs::path file = *root / "library.json";
  const fs::path backup = *root / "library.backup.json";
  // Only a name that is not there at all means a new installation; a link or
  // a file that cannot be examined is a library that cannot be read.
  auto absent = [](const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
  };
  if (absent(file) && absent(backup)) return RadioLibrary{};
  if (auto library = read_library(file)) return library;
  return read_library(backup);
}

std::expected<void, base::Error> save_library(const AppDirs& dirs, const RadioLibrary& library) {
  auto root = radio_root(dirs);
  if (!root) return std::unexpected(std::move(root.error()));
  const fs::path target = *root / "library.json";
  const fs::path backup = *root / "library.backup.json";

  // The writer puts null for a gain that is not finite, which no reader takes.
  for (const auto& media : library.media) {
    if (!std::isfinite(media.gain_db)) {
      return std::unexpected(failure(kLibraryInvalid, target, "media " + media.id.to_string() + " has no finite gain"));
    }
  }
  const std::string text = json::to_pretty(library);
  if (text.size() > kLibraryMaxBytes) {
    return std::unexpected(failure(kLibraryInvalid, target, "the library would be larger than 8388608 bytes"));
  }

  auto temporary = temporary_path(*root);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  auto saved = write_new_file(*temporary, text);
  if (saved) {
    // Only a file that reads as a library replaces the backup, so a damaged
    // one never overwrites a good backup.
    if (auto current = read_library_text(target); current && parse_library(*current)) {
      saved = replace_file(*root, backup, *current);
    }
  }
  if (saved) saved = rename_file(*temporary, target);
  if (!saved) {
    ::unlink(temporary->c_str());
    return saved;
  }
  // The new file is in place; a failed directory sync cannot undo that.
  sync_directory(*root);
  return {};
}

std::expected<fs::path, base::Error> managed_media_path(const AppDirs& dirs, std::string_view local_path) {
  auto root = radio_root(dirs);
  if (!root) return std::unexpected(std::move(root.error()));
  std::error_code error;
  const fs::path media = fs::canonical(*root / "media", error);
  if (error) {
    return std::unexpected(failure(kStorageUnavailable, *root / "media", "cannot be resolved: " + error.message()));
  }
  const fs::path given(local_path);
  // A path with a NUL byte would be cut short by the system calls.
  if (local_path.empty() || local_path.find('\0') != std::string_view::npos) {
    return std::unexpected(failure(kFileUnavailable, given, "not a file path"));
  }
  const fs::path resolved = fs::canonical(given, error);
  if (error) return std::unexpected(failure(kFileUnavailable, given, "cannot be resolved: " + error.message()));
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(failure(kFileUnavailable, resolved, "not a regular file"));
  }
  if (!inside(media, resolved)) {
    return std::unexpected(failure(kFileUnavailable, resolved, "outside the media directory " + media.string()));
  }
  return resolved;
}

// ---------------------------------------------------------------------------
// The write lock

namespace detail {

LibraryWrite::LibraryWrite() { write_lock().mutex.lock(); }
LibraryWrite::~LibraryWrite() { write_lock().mutex.unlock(); }
bool LibraryWrite::broken() const { return write_lock().broken; }
void LibraryWrite::mark_broken() { write_lock().broken = true; }

base::Error library_write_broken() {
  return {std::string(kLibraryUnavailable),
          "radio library: the write lock is broken: an earlier change failed while it held the lock"};
}

}  // namespace detail

}  // namespace zorvel::radio
