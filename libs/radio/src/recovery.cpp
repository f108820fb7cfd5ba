#include "zorvel/radio/recovery.h"

#include <algorithm>

namespace zorvel::radio {

bool RecoveryPacing::should_restart(bool needs_recovery, bool active, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!needs_recovery) {
    if (!active) settle();
    return false;
  }
  if (tries_ > 0 && now < next_) return false;
  // `first`, then twice as long each time, never past `longest`.
  const auto wait = waits_.first * (1LL << std::min(tries_, 20));
  ++tries_;
  next_ = now + std::min<std::chrono::milliseconds>(wait, waits_.longest);
  return true;
}

bool RecoveryPacing::tell(std::string_view code) {
  std::lock_guard lock(mutex_);
  return told_.emplace(code).second;
}

void RecoveryPacing::on_air() {
  std::lock_guard lock(mutex_);
  settle();
}

void RecoveryPacing::settle() {
  tries_ = 0;
  told_.clear();
}

}  // namespace zorvel::radio
