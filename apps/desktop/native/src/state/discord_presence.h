#pragma once
// The Rich Presence controller: the settings of the presence task.

#include <memory>
#include <string_view>

namespace zorvel::desktop {

class Presence {
public:
  // Starts the presence with the preferences' `discord_presence` and
  // `language`. Does not fail.
  static Presence start(bool enabled, std::string_view language);

  // Replaces the two settings; true when one of them changed (and the task
  // was woken). Nothing changes once shutting down.
  bool update(bool enabled, std::string_view language);
  // Clears the activity and stops, waiting at most 4 seconds.
  void shutdown();

  bool enabled() const;
  bool french() const;

private:
  struct State;
  explicit Presence(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zorvel::desktop
