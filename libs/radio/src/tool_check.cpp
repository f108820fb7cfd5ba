#include "zorvel/radio/tool_check.h"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "zorvel/radio/child_process.h"

namespace zorvel::radio {

namespace fs = std::filesystem;

std::optional<ToolIdentity> tool_identity(const fs::path& program) {
  if (!program.has_parent_path()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::canonical(program, ec);
  struct stat status {};
  if (ec || ::stat(resolved.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return ToolIdentity{
      .resolved = std::move(resolved),
      .device = status.st_dev,
      .inode = status.st_ino,
      .size = static_cast<std::uintmax_t>(status.st_size),
      .modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
  };
}

bool runs_version(const fs::path& program) {
  ChildOptions options;
  options.program = program;
  options.args = {"-version"};
  options.deadline = std::chrono::seconds(10);
  options.stdout_limit = 64 << 10;
  options.capture_stderr = false;
  auto ran = run_child(options);
  return ran && ran->succeeded();
}

bool ToolCheck::runs(const fs::path& program) {
  // Taken before the check: a file replaced while it runs shows a new
  // identity next time and is checked again.
  const std::optional<ToolIdentity> identity = tool_identity(program);
  if (identity) {
    std::lock_guard lock(mutex_);
    if (auto known = passed_.find(program); known != passed_.end() && known->second == *identity) return true;
  }
  const bool ran = check_(program);
  std::lock_guard lock(mutex_);
  if (ran && identity) {
    passed_.insert_or_assign(program, *identity);
  } else {
    passed_.erase(program);
  }
  return ran;
}

}  // namespace zorvel::radio
