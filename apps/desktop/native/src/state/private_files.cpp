#include "state/private_files.h"

#include "zorvel/base/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace zorvel::desktop {
namespace {

using Fd = base::UniqueFd;

bool directory_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The writer's process id in "<stem>.<pid>.tmp" or "<stem>.<pid>.<n>.tmp".
std::optional<pid_t> temporary_owner(std::string_view name, std::span<const std::string_view> stems) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  for (std::string_view stem : stems) {
    if (name.size() <= stem.size() + 1 || !name.starts_with(stem) || name[stem.size()] != '.') continue;
    std::string_view rest = name.substr(stem.size() + 1);
    const std::string_view pid_text = rest.substr(0, rest.find('.'));
    if (pid_text.size() < rest.size() && !all_digits(rest.substr(pid_text.size() + 1))) continue;
    if (!all_digits(pid_text)) continue;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error == std::errc() && end == pid_text.data() + pid_text.size() && pid > 0) return pid;
  }
  return std::nullopt;
}

// EPERM: it runs, as another user.
bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[16 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return false;
  if (directory_exists(dir)) return true;
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !create_private_directories(parent)) return false;
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // Another writer may have made it meanwhile.
  return errno == EEXIST && directory_exists(dir);
}

bool write_synced_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return false;
  return fd.close();
}

void remove_file_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

bool sync_directory(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return false;
  return fd.close();
}

void remove_stale_temporaries(const std::filesystem::path& dir, std::span<const std::string_view> stems) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(stream)) {
    const auto owner = temporary_owner(entry->d_name, stems);
    if (!owner || *owner == self || process_running(*owner)) continue;
    // The name may now be a directory or a link: only plain files go.
    struct stat info {};
    if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      ::unlinkat(::dirfd(stream), entry->d_name, 0);
    }
  }
  ::closedir(stream);
}

}  // namespace zorvel::desktop
