#pragma once
// The presence task's loop and what it is given: the connector and its time
// limits. Tests shorten the limits and point the connector at their peer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "presence/activity.h"
#include "presence/ipc_connection.h"
#include "zorvel/base/wakeup.h"
#include "zorvel/base/watch.h"

namespace zorvel::desktop::presence {

using Connector = std::function<asio::awaitable<IoResult<Rpc>>()>;

struct TaskOptions {
  Connector connect;                                   // the socket search when empty
  std::chrono::milliseconds retry_delay{5000};         // after a failed attempt or trouble
  std::chrono::milliseconds attempt_limit{2000};       // a connect attempt, an update, a pong
  std::chrono::milliseconds clear_limit{1000};         // clearing the activity
  std::chrono::milliseconds shutdown_wait{4000};       // the longest Presence::shutdown waits
};

// Shared by the controller and its task.
struct TaskLink {
  // A stop request, seen by the task also while it is busy with an update.
  std::atomic<bool> stop_requested{false};
  base::Wakeup stop_wakeup;

  // The task's end.
  std::mutex done_lock;
  std::condition_variable done_signal;
  bool done = false;  // guarded by done_lock
};

// The task: runs until a stop or until the settings' sender is gone, then
// sends `link.done`. `start` is the activity's start time (seconds since the
// Unix epoch).
asio::awaitable<void> run(base::Watch<Settings>::Receiver settings, std::shared_ptr<TaskLink> link,
                          std::int64_t start, TaskOptions options);

}  // namespace zorvel::desktop::presence
