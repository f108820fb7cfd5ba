#pragma once
// The radio's local playback state, one per process, shared by every radio
// operation. The transport reads the lock-free cells once per audio frame.
//
// Lock order: control, then transport, then at most one of the short locks
// (the stop slot, the task lock, the local state) at a time.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/async_mutex.h"
#include "zorvel/base/error.h"
#include "zorvel/base/task.h"
#include "zorvel/base/uuid.h"
#include "zorvel/base/wakeup.h"
#include "zorvel/base/watch.h"
#include "zorvel/radio/recovery.h"
#include "zorvel/radio/station.h"

namespace zorvel::desktop {

struct PlaybackLocalState {
  std::optional<std::int64_t> revision;  // the station revision of the local broadcast
  std::uint64_t position_ms = 0;
  std::optional<base::Uuid> media_id;

  bool operator==(const PlaybackLocalState&) const = default;
};

// The broadcast volume's range; NaN counts as 0.
float clamp_broadcast_volume(float volume);
// A media gain's range, -12..12 dB; NaN counts as 0.
float clamp_media_gain(float gain_db);

// What the broadcast transport needs of the station's room: frames in, then
// a close. A frame is taken at once while the room's queue has room; when
// it is full the transport waits for room, which paces the broadcast.
class BroadcastRoom {
 public:
  virtual ~BroadcastRoom() = default;
  // True: taken; false: the queue is full (wait_for_room, then offer it
  // again). Never waits.
  virtual std::expected<bool, base::Error> offer_frame(std::span<const std::int16_t, 480> frame) = 0;
  // Until the queue has room for `frames` frames.
  virtual boost::asio::awaitable<std::expected<void, base::Error>> wait_for_room(std::size_t frames) = 0;
  // Still joined and publishing: fit to carry the next broadcast.
  virtual bool healthy() const = 0;
  virtual boost::asio::awaitable<void> close() = 0;
};
// Joins the room with a credential's address and token.
using BroadcastRoomConnector =
    std::function<boost::asio::awaitable<std::expected<std::unique_ptr<BroadcastRoom>, base::Error>>(std::string url,
                                                                                                     std::string token)>;

// A broadcast's room, kept joined from a transport halted for the next
// start to that next one, with the credential it was joined with.
struct KeptRoom {
  std::unique_ptr<BroadcastRoom> room;
  ::zorvel::radio::BroadcastCredential credential;
};

// Where the runtime stands, for tests and diagnostics.
enum class RadioPhase { idle, broadcasting, starting_failed, broken, ended, paused };

struct RadioRuntime {
  // The transport task's stop request: true asks it to stop.
  using StopSignal = base::Watch<bool>;

  // `broadcast_volume`: the preferences' value, clamped here.
  static std::shared_ptr<RadioRuntime> create(float broadcast_volume);
  explicit RadioRuntime(float broadcast_volume) : volume(clamp_broadcast_volume(broadcast_volume)) {}

  // Any thread.
  std::optional<base::Uuid> media_id();
  std::optional<std::int64_t> revision();
  // Replaces the revision alone: a running broadcast confirmed as it is.
  void set_revision(std::optional<std::int64_t> revision);

  // Whether a transport task is stored and has not ended. Any task.
  boost::asio::awaitable<bool> is_running();
  // Whether the runtime should broadcast but its transport is gone (failed
  // to start or broke): what the watchdog looks for. Any task.
  boost::asio::awaitable<bool> needs_recovery();
  boost::asio::awaitable<RadioPhase> phase();

  // Stops the transport: clears `active`, sends the stop signal, aborts the
  // task and waits for its end (its decoder ended, its room left), then
  // stores `position` (negative: 0); with `clear` forgets media, revision
  // and position. With `keep_room` a healthy room is left joined, for
  // take_kept_room. The caller holds the transport lock. Any task.
  boost::asio::awaitable<void> halt_transport(std::optional<std::int64_t> position, bool clear,
                                              bool keep_room = false);
  // halt_transport under the transport lock: with clearing, or keeping the
  // media and revision at `position`. Any task.
  boost::asio::awaitable<void> stop_local();
  boost::asio::awaitable<void> pause_local(std::int64_t position);

  // Puts a new stop signal in place and answers its receiving end, for the
  // transport task that starts next; an earlier sender is dropped unsent.
  StopSignal::Receiver arm_stop();

  // The ending transport's offer of its room: taken (true, `room` then
  // empty) only while a halt that keeps the room waits for it. Any task.
  bool keep_room(std::unique_ptr<BroadcastRoom>& room, const ::zorvel::radio::BroadcastCredential& credential);
  // The room the last halt kept, if any. Any task.
  std::optional<KeptRoom> take_kept_room();

  base::AsyncMutex task_lock;
  std::optional<base::Task> task;  // guarded by task_lock: the transport task
  // Told after a new transport task is stored, for the watchdog to follow it.
  base::Wakeup task_stored;
  base::AsyncMutex control;        // serialises station operations
  base::AsyncMutex transport;      // serialises starting and stopping the transport

  std::mutex stop_mutex;
  std::optional<StopSignal::Sender> stop;  // guarded by stop_mutex

  std::mutex local_mutex;
  PlaybackLocalState local;  // guarded by local_mutex

  std::mutex kept_mutex;
  bool keeping = false;          // guarded by kept_mutex: a halt that keeps the room waits
  std::optional<KeptRoom> kept;  // guarded by kept_mutex

  // How broadcasts join their room; none: through the media server. Set
  // once, before the first broadcast.
  BroadcastRoomConnector connect_room;

  // The watchdog's restarts of a broadcast that keeps failing, and the
  // failures told to the page.
  ::zorvel::radio::RecoveryPacing recovery;

  // Written with plain stores of the whole value.
  std::atomic<float> volume;        // 0..2
  std::atomic<float> gain_db{0.0f};  // the playing media's gain
  std::atomic<bool> active{false};
};

}  // namespace zorvel::desktop
