#pragma once
// libwebrtc's error lines on standard error, each distinct text once, then
// at most once a minute with the count of its repeats. A listening socket
// that keeps failing (accept at the descriptor limit) would otherwise write
// the same line a million times.

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorvel::rtc::internal {

class LogFolding {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRepeatPeriod{60};
  static constexpr std::size_t kRemembered = 64;

  // The line to write for `text` at `now`, or none while it is a repeat.
  // Not thread-safe: the sink serialises.
  std::optional<std::string> line(std::string_view text, Clock::time_point now);

 private:
  struct Seen {
    Clock::time_point written;
    std::size_t repeats = 0;
    std::list<std::string>::iterator age;
  };
  std::unordered_map<std::string, Seen> seen_;
  std::list<std::string> ages_;  // least recently met first
};

// Installs the folding sink for libwebrtc's errors in place of its own
// standard-error log. Once per process.
void install_folding_log();

}  // namespace zorvel::rtc::internal
