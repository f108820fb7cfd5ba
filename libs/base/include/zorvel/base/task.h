#pragma once
// A task handle: a coroutine spawned on the runtime that can be aborted and
// asked whether it has ended. Dropping the handle leaves the task running.
//
// `abort` cancels the task's pending wait (timers, channels, sockets, the
// waits of this library); the task ends there without running the rest of
// its steps. A task that is not waiting when aborted ends at its next wait.
// No exception leaves a task: a failure other than an abort is reported on
// standard error as "[runtime] task <name> failed: <what>".

#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zorvel::base {

namespace asio = boost::asio;

namespace task_detail {
struct State;
}

class Task {
 public:
  // No task: finished, abort does nothing.
  Task() = default;

  // Thread-safe; does nothing once the task has ended.
  void abort() const;
  // Whether the task has ended (returned, failed or aborted).
  bool is_finished() const;
  // Waits until the task has ended.
  asio::awaitable<void> join() const;

 private:
  friend Task spawn_task(asio::any_io_executor executor, asio::awaitable<void> body, std::string_view name);
  explicit Task(std::shared_ptr<task_detail::State> state) : state_(std::move(state)) {}
  std::shared_ptr<task_detail::State> state_;
};

// Starts `body` on a strand of `executor`.
Task spawn_task(asio::any_io_executor executor, asio::awaitable<void> body, std::string_view name = "task");

}  // namespace zorvel::base
