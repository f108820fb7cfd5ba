#include "state/discord_presence.h"

#include <mutex>

// The presence task and its connection to the chat client's local socket
// come with the presence module; the controller already keeps its settings.

namespace zorvel::desktop {

struct Presence::State {
  std::mutex mutex;
  bool enabled = false;   // guarded by mutex
  bool french = false;    // guarded by mutex
  bool stopping = false;  // guarded by mutex
};

Presence Presence::start(bool enabled, std::string_view language) {
  auto state = std::make_shared<State>();
  state->enabled = enabled;
  state->french = language == "fr";
  return Presence(std::move(state));
}

bool Presence::update(bool enabled, std::string_view language) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return false;
  const bool french = language == "fr";
  const bool changed = enabled != state_->enabled || french != state_->french;
  state_->enabled = enabled;
  state_->french = french;
  return changed;
}

void Presence::shutdown() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
}

bool Presence::enabled() const {
  std::lock_guard lock(state_->mutex);
  return state_->enabled;
}

bool Presence::french() const {
  std::lock_guard lock(state_->mutex);
  return state_->french;
}

}  // namespace zorvel::desktop
