#include "state/radio_runtime.h"

#include "state/setting_ranges.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorvel::desktop {

float clamp_broadcast_volume(float volume) { return static_cast<float>(kBroadcastVolume.clamp(volume)); }

float clamp_media_gain(float gain_db) {
  if (std::isnan(gain_db)) return 0.0f;
  return std::clamp(gain_db, -12.0f, 12.0f);
}

std::shared_ptr<RadioRuntime> RadioRuntime::create(float broadcast_volume) {
  return std::make_shared<RadioRuntime>(broadcast_volume);
}

std::optional<base::Uuid> RadioRuntime::media_id() {
  std::lock_guard lock(local_mutex);
  return local.media_id;
}

std::optional<std::int64_t> RadioRuntime::revision() {
  std::lock_guard lock(local_mutex);
  return local.revision;
}

void RadioRuntime::set_revision(std::optional<std::int64_t> value) {
  std::lock_guard lock(local_mutex);
  local.revision = value;
}

boost::asio::awaitable<bool> RadioRuntime::is_running() {
  auto held = co_await task_lock.lock();
  co_return task.has_value() && !task->is_finished();
}

boost::asio::awaitable<bool> RadioRuntime::needs_recovery() {
  if (!active.load()) co_return false;
  co_return !co_await is_running();
}

boost::asio::awaitable<RadioPhase> RadioRuntime::phase() {
  bool stored = false;
  bool running = false;
  {
    auto held = co_await task_lock.lock();
    stored = task.has_value();
    running = stored && !task->is_finished();
  }
  const bool has_media = media_id().has_value();
  if (active.load()) {
    if (running) co_return RadioPhase::broadcasting;
    co_return stored ? RadioPhase::broken : RadioPhase::starting_failed;
  }
  if (!has_media) co_return RadioPhase::idle;
  co_return stored ? RadioPhase::ended : RadioPhase::paused;
}

boost::asio::awaitable<void> RadioRuntime::halt_transport(std::optional<std::int64_t> position, bool clear,
                                                          bool keep) {
  active.store(false);
  std::optional<StopSignal::Sender> sender;
  {
    std::lock_guard lock(stop_mutex);
    sender = std::exchange(stop, std::nullopt);
  }
  if (sender) sender->modify([](bool& value) { return !std::exchange(value, true); });
  sender.reset();
  std::optional<base::Task> running;
  {
    auto held = co_await task_lock.lock();
    running = std::exchange(task, std::nullopt);
  }
  if (running) {
    {
      std::lock_guard lock(kept_mutex);
      keeping = keep;
    }
    // Awaited: the next broadcast must not meet this one's decoder or
    // session. An aborted task only ends its decoder and room, each bounded.
    running->abort();
    co_await running->join();
    std::lock_guard lock(kept_mutex);
    keeping = false;
  }
  std::lock_guard lock(local_mutex);
  if (position) local.position_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(*position, 0));
  if (clear) local = PlaybackLocalState{};
}

boost::asio::awaitable<void> RadioRuntime::stop_local() {
  auto held = co_await transport.lock();
  co_await halt_transport(std::nullopt, true);
}

boost::asio::awaitable<void> RadioRuntime::pause_local(std::int64_t position) {
  auto held = co_await transport.lock();
  co_await halt_transport(position, false);
}

bool RadioRuntime::keep_room(std::unique_ptr<BroadcastRoom>& room,
                             const ::zorvel::radio::BroadcastCredential& credential) {
  std::lock_guard lock(kept_mutex);
  if (!keeping || !room) return false;
  kept = KeptRoom{std::move(room), credential};
  return true;
}

std::optional<KeptRoom> RadioRuntime::take_kept_room() {
  std::lock_guard lock(kept_mutex);
  return std::exchange(kept, std::nullopt);
}

RadioRuntime::StopSignal::Receiver RadioRuntime::arm_stop() {
  auto [sender, receiver] = StopSignal::channel(false);
  std::lock_guard lock(stop_mutex);
  stop = std::move(sender);
  return std::move(receiver);
}

}  // namespace zorvel::desktop
