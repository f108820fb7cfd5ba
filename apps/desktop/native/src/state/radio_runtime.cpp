#include "state/radio_runtime.h"

#include "state/setting_ranges.h"

#include <utility>

namespace zorvel::desktop {

float clamp_broadcast_volume(float volume) { return static_cast<float>(kBroadcastVolume.clamp(volume)); }

std::shared_ptr<RadioRuntime> RadioRuntime::create(float broadcast_volume) {
  return std::make_shared<RadioRuntime>(broadcast_volume);
}

std::optional<base::Uuid> RadioRuntime::media_id() {
  std::lock_guard lock(local_mutex);
  return local.media_id;
}

boost::asio::awaitable<bool> RadioRuntime::is_running() {
  auto held = co_await task_lock.lock();
  co_return task.has_value() && !task->is_finished();
}

boost::asio::awaitable<void> RadioRuntime::stop_local() {
  auto stopping = co_await transport.lock();
  std::optional<base::Task> running;
  {
    auto held = co_await task_lock.lock();
    running = std::exchange(task, std::nullopt);
  }
  if (running) {
    running->abort();
    co_await running->join();
  }
  std::lock_guard lock(local_mutex);
  local = PlaybackLocalState{};
}

}  // namespace zorvel::desktop
