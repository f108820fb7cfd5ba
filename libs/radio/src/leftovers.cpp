// What runs of the radio leave behind when they die: library temporaries of
// saves cut short, copies and media files that no record names (an import
// renames into radio/media before its save), partial transfers and download
// files. Removed once at start-up, before anything can be importing.

#include "zorvel/radio/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zorvel/base/unique_fd.h"

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;
using Fd = base::UniqueFd;

// A directory of the layout itself, never one a link leads to.
Fd open_own_dir(int parent, const char* name) {
  return Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

struct Entry {
  std::string name;
  dev_t device;
  ino_t inode;
};

// The regular files directly in `dir`; links, directories and the rest are
// not the radio's to remove.
std::vector<Entry> regular_files(int dir) {
  std::vector<Entry> found;
  DIR* stream = ::fdopendir(::dup(dir));
  if (stream == nullptr) return found;
  while (const dirent* entry = ::readdir(stream)) {
    struct stat status {};
    if (::fstatat(dir, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
      found.push_back({entry->d_name, status.st_dev, status.st_ino});
    }
  }
  ::closedir(stream);
  return found;
}

bool is_uuid(std::string_view text) { return text.size() == 36 && base::Uuid::parse(text).has_value(); }

bool lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "library.<uuid>.tmp", a save's temporary.
bool library_temporary(std::string_view name) {
  return name.size() == 48 && name.starts_with("library.") && name.ends_with(".tmp") && is_uuid(name.substr(8, 36));
}

// "<sha256>.<ext>", the importer's name, or ".import-…", its copy in progress.
bool managed_name(std::string_view name) {
  if (name.starts_with(".import-")) return true;
  return name.size() > 65 && name.size() <= 75 && name[64] == '.' && lower_hex(name.substr(0, 64)) &&
         name.substr(65).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
}

// "transfer-<id>…" of a transfer, "<job uuid>-…" of a YouTube download.
bool download_name(std::string_view name) {
  return name.starts_with("transfer-") || (name.size() > 37 && name[36] == '-' && is_uuid(name.substr(0, 36)));
}

void remove_matching(int dir, bool (*matches)(std::string_view)) {
  for (const Entry& entry : regular_files(dir)) {
    if (matches(entry.name)) ::unlinkat(dir, entry.name.c_str(), 0);
  }
}

// What the records name, by file name and by the file a path reaches; none
// when the library file does not read, since then nothing is known to be
// unnamed.
struct Named {
  std::set<std::string> names;
  std::set<std::pair<dev_t, ino_t>> files;

  bool holds(const Entry& entry) const {
    return names.contains(entry.name) || files.contains({entry.device, entry.inode});
  }
};

std::optional<Named> named_media(const fs::path& root) {
  const fs::path file = root / "library.json";
  auto absent = [](const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
  };
  RadioLibrary library;
  if (auto read = read_library(file)) {
    library = std::move(*read);
  } else if (!absent(file) || !absent(root / "library.backup.json")) {
    // Only the backup, or nothing, reads: a record it lacks may still be
    // wanted once the file is mended.
    return std::nullopt;
  }
  Named named;
  for (const RadioMedia& media : library.media) {
    const fs::path path(media.local_path);
    named.names.insert(path.filename().string());
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) named.files.insert({status.st_dev, status.st_ino});
  }
  return named;
}

}  // namespace

void remove_leftovers(const AppDirs& dirs) {
  auto data = data_dir(dirs);
  if (!data) return;
  const fs::path root = *data / "radio";
  const Fd root_dir = open_own_dir(AT_FDCWD, root.c_str());
  if (root_dir.get() < 0) return;
  // The lock keeps this apart from a writer in the same process; nothing
  // imports yet when it runs, so no copy awaits its record.
  (void)with_library_write([&]() -> std::expected<void, base::Error> {
    remove_matching(root_dir.get(), library_temporary);
    if (const Fd downloads = open_own_dir(root_dir.get(), "downloads"); downloads.get() >= 0) {
      remove_matching(downloads.get(), download_name);
    }
    const Fd media = open_own_dir(root_dir.get(), "media");
    const auto named = named_media(root);
    if (media.get() < 0 || !named) return {};
    for (const Entry& entry : regular_files(media.get())) {
      if (managed_name(entry.name) && !named->holds(entry)) ::unlinkat(media.get(), entry.name.c_str(), 0);
    }
    return {};
  });
}

}  // namespace zorvel::radio
