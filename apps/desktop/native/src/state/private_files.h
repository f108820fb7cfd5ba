#pragma once
// The file steps of the program's whole-file writes. Everything is private to
// the user: directories are created 0700 and files 0600 (less the umask),
// since the preferences hold an invitation token. These calls block; no
// failure is printed.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvel::desktop {

// The whole content of a regular file; none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the directory and its missing parents. False when it cannot be
// created or a part of the path is not a directory.
bool create_private_directories(const std::filesystem::path& dir);

// Creates or truncates the file, writes all of `bytes` and syncs the file
// (data and metadata) to disk. False on any failure; a partly written file
// is left for the caller to remove.
bool write_synced_file(const std::filesystem::path& path, std::string_view bytes);

// Removes a file (never a directory); a failure is ignored.
void remove_file_quietly(const std::filesystem::path& path);

// Syncs the directory itself, so that a rename inside it survives a power
// loss. False on failure; a file system that cannot sync directories counts
// as success.
bool sync_directory(const std::filesystem::path& dir);

// Removes the temporary files "<stem>.<pid>.tmp" and "<stem>.<pid>.<n>.tmp"
// of the given stems that another process left behind when it ended in the
// middle of a write. Files of this process and of processes still running
// are kept; failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir, std::span<const std::string_view> stems);

}  // namespace zorvel::desktop
