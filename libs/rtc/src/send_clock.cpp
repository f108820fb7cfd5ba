#include "send_clock.h"

#include <pthread.h>

#include <algorithm>

namespace zorvel::rtc::internal {

SendClock& SendClock::get() {
  static SendClock* clock = new SendClock();
  return *clock;
}

void SendClock::add(std::weak_ptr<ClockedSource> source) {
  const ClockedSource* key = source.lock().get();
  if (!key) return;
  std::lock_guard guard(lock_);
  // A new source may reuse a gone one's address.
  std::erase_if(entries_, [](const Entry& e) { return e.source.expired(); });
  entries_.push_back(Entry{std::move(source), key, Clock::now()});
  poked_ = true;
  if (!running_) {
    // A thread that found nothing left has stopped taking the lock.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  woken_.notify_one();
}

void SendClock::poke(const ClockedSource* source) {
  {
    std::lock_guard guard(lock_);
    const auto now = Clock::now();
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == source; });
    if (it == entries_.end()) return;
    it->due = std::min(it->due, now);
    it->poked = true;
    poked_ = true;
  }
  woken_.notify_one();
}

// Sleeps until the earliest turn or a poke, then serves every source that is
// due. Exit: no source is left.
void SendClock::run() {
  pthread_setname_np(pthread_self(), "rtc-send-clock");
  // Kept across turns, so that a turn allocates nothing.
  std::vector<std::shared_ptr<ClockedSource>> due;
  std::vector<std::pair<const ClockedSource*, Clock::time_point>> next;
  std::unique_lock guard(lock_);
  for (;;) {
    std::erase_if(entries_, [](const Entry& e) { return e.source.expired(); });
    if (entries_.empty()) {
      running_ = false;
      return;
    }
    auto earliest = Clock::time_point::max();
    for (const auto& e : entries_) earliest = std::min(earliest, e.due);
    if (!poked_) woken_.wait_until(guard, earliest, [this] { return poked_; });
    poked_ = false;
    const auto now = Clock::now();
    for (auto& e : entries_) {
      if (e.due > now) continue;
      e.poked = false;
      if (auto source = e.source.lock()) due.push_back(std::move(source));
    }
    guard.unlock();
    next.clear();
    for (auto& source : due) next.emplace_back(source.get(), source->turn(now));
    // A source whose last handle was here ends on this thread, outside the lock.
    due.clear();
    guard.lock();
    for (const auto& [key, at] : next) {
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
      // A poke during the turn keeps its earlier time.
      if (it != entries_.end()) it->due = it->poked ? std::min(it->due, at) : at;
    }
  }
}

}  // namespace zorvel::rtc::internal
