#include "log_folding.h"

#include <cstdio>
#include <mutex>

#include "rtc_base/logging.h"

namespace zorvel::rtc::internal {

std::optional<std::string> LogFolding::line(std::string_view raw, Clock::time_point now) {
  std::string text(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto found = seen_.find(text);
  if (found == seen_.end()) {
    if (seen_.size() >= kRemembered) {
      seen_.erase(ages_.front());
      ages_.pop_front();
    }
    ages_.push_back(text);
    seen_.emplace(text, Seen{now, 0, std::prev(ages_.end())});
    return text;
  }
  Seen& entry = found->second;
  ages_.splice(ages_.end(), ages_, entry.age);
  if (now - entry.written < kRepeatPeriod) {
    ++entry.repeats;
    return std::nullopt;
  }
  const std::size_t repeats = entry.repeats;
  entry.written = now;
  entry.repeats = 0;
  if (repeats == 0) return text;
  return text + " (and " + std::to_string(repeats) + " more times in the last minute or more)";
}

namespace {

class FoldingSink final : public ::rtc::LogSink {
 public:
  using ::rtc::LogSink::OnLogMessage;
  void OnLogMessage(const std::string& message) override { write(message); }
  void OnLogMessage(absl::string_view message) override { write(std::string_view(message.data(), message.size())); }

 private:
  void write(std::string_view message) {
    std::lock_guard lock(mutex_);
    if (auto line = folding_.line(message, LogFolding::Clock::now())) std::fprintf(stderr, "%s\n", line->c_str());
  }
  std::mutex mutex_;
  LogFolding folding_;  // guarded by mutex_
};

}  // namespace

void install_folding_log() {
  static FoldingSink* sink = [] {
    auto* made = new FoldingSink();
    ::rtc::LogMessage::LogToDebug(::rtc::LS_NONE);
    ::rtc::LogMessage::AddLogToStream(made, ::rtc::LS_ERROR);
    return made;
  }();
  (void)sink;
}

}  // namespace zorvel::rtc::internal
