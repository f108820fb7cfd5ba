#pragma once
// The radio's local playback state, one per process, shared by every radio
// operation. The transport reads the lock-free cells once per audio frame.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/async_mutex.h"
#include "zorvel/base/task.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

struct PlaybackLocalState {
  std::optional<std::int64_t> revision;  // the station revision of the local broadcast
  std::uint64_t position_ms = 0;
  std::optional<base::Uuid> media_id;

  bool operator==(const PlaybackLocalState&) const = default;
};

// The broadcast volume's range; NaN counts as 0.
float clamp_broadcast_volume(float volume);

struct RadioRuntime {
  // `broadcast_volume`: the preferences' value, clamped here.
  static std::shared_ptr<RadioRuntime> create(float broadcast_volume);
  explicit RadioRuntime(float broadcast_volume) : volume(clamp_broadcast_volume(broadcast_volume)) {}

  // The media the local transport holds, if any.
  std::optional<base::Uuid> media_id();
  // Whether the transport task runs. Any task.
  boost::asio::awaitable<bool> is_running();
  // Halts the local transport and forgets its media, revision and position.
  // Any task.
  boost::asio::awaitable<void> stop_local();

  base::AsyncMutex task_lock;
  std::optional<base::Task> task;  // guarded by task_lock: the transport task
  base::AsyncMutex control;        // serialises station operations
  base::AsyncMutex transport;      // serialises starting and stopping the transport

  std::mutex local_mutex;
  PlaybackLocalState local;  // guarded by local_mutex

  // Written with plain stores of the whole value.
  std::atomic<float> volume;        // 0..2
  std::atomic<float> gain_db{0.0f};  // the playing media's gain
  std::atomic<bool> active{false};
};

}  // namespace zorvel::desktop
