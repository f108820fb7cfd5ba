#pragma once
// The pace of a broadcast's restarts while it keeps failing (a refused
// credential, a room address the rules refuse, a room never joined): each try
// waits twice as long as the one before, up to a longest wait, and each kind
// of failure is told to the page once a run of failures. Thread-safe.

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zorvel::radio {

class RecoveryPacing {
 public:
  using Clock = std::chrono::steady_clock;
  struct Waits {
    std::chrono::milliseconds first{4'000};  // after the first try
    std::chrono::milliseconds longest{60'000};
  };

  // One look of the watchdog: whether to restart the broadcast now. A look
  // that finds the broadcast not meant to run (`active` false) ends the run
  // of failures.
  bool should_restart(bool needs_recovery, bool active, Clock::time_point now);
  // The broadcast is heard again: the run of failures is over.
  void on_air();

  // Whether a failure of this code is to be told: the first time in a run.
  bool tell(std::string_view code);

 private:
  void settle();  // under mutex_

  Waits waits_;
  std::mutex mutex_;
  int tries_ = 0;                  // guarded by mutex_
  Clock::time_point next_;         // guarded by mutex_
  std::set<std::string, std::less<>> told_;  // guarded by mutex_
};

}  // namespace zorvel::radio
