#pragma once
// The presence controller: while the preference `discord_presence` is on,
// the user's chat client shows the program as the current activity. One
// background task on the runtime keeps the activity in place as the chat
// client comes and goes, follows the language, clears it when presence is
// turned off and at exit. Nothing is reported to the page or written to
// standard error: when the chat client is absent or refuses, the task tries
// again on its own.

#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "presence/activity.h"

namespace zorvel::desktop::presence {

struct TaskOptions;

class Presence {
 public:
  // No task: `update` keeps the settings, `shutdown` returns at once.
  Presence();
  Presence(Presence&&) noexcept;
  Presence& operator=(Presence&&) noexcept;
  // The task clears the activity and ends once its controller is gone.
  ~Presence();

  // Starts the task on the process runtime with the socket search; the start
  // time of the activity is now. Setup, main thread; returns at once.
  static Presence start(bool enabled, std::string_view language);
  // The same on `executor` with the given connector and limits (tests).
  static Presence start(boost::asio::any_io_executor executor, bool enabled, std::string_view language,
                        TaskOptions options);

  // Replaces the two settings and wakes the task when one of them changed;
  // returns whether it did. Nothing changes once stopping. Any thread.
  bool update(bool enabled, std::string_view language);

  // Asks the task to clear the activity and end, and waits for it. A stop
  // cuts short whatever the task is waiting on, so the wait lasts only as
  // long as the clear (bounded by its own limit), at most the shutdown wait
  // (4 s) whatever happens. Any thread; at exit the GTK thread.
  void shutdown();

  // The current settings. Any thread.
  Settings settings() const;

 private:
  struct Shared;
  explicit Presence(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace zorvel::desktop::presence

namespace zorvel::desktop {
using presence::Presence;
}
