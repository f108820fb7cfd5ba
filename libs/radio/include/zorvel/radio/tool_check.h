#pragma once
// Whether an outside program runs, checked once per file rather than once
// per command: starting ffmpeg only to ask its version costs a dynamic link
// of some hundred libraries. A file that changes is checked again.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace zorvel::radio {

// What tells one tool file from its replacement.
struct ToolIdentity {
  std::filesystem::path resolved;  // after following links
  dev_t device = 0;
  ino_t inode = 0;
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const ToolIdentity&) const = default;
};

// The identity of the file `program` starts; none when it names no file
// here (a bare name left to the program search). Any thread.
std::optional<ToolIdentity> tool_identity(const std::filesystem::path& program);

// Whether `program -version` starts and exits successfully within 10 s.
// Blocks; any thread but the GTK one.
bool runs_version(const std::filesystem::path& program);

class ToolCheck {
 public:
  // Whether a program runs; blocks.
  using Check = std::function<bool(const std::filesystem::path& program)>;

  explicit ToolCheck(Check check = runs_version) : check_(std::move(check)) {}

  // Whether `program` runs: known when this file passed before, otherwise
  // checked now. Only a pass is kept; a program without an identity is
  // checked every time. Blocks while checking; any thread.
  bool runs(const std::filesystem::path& program);

 private:
  const Check check_;
  std::mutex mutex_;
  std::map<std::filesystem::path, ToolIdentity> passed_;  // guarded by mutex_
};

}  // namespace zorvel::radio
