#include <mutex>

#include "bridge_message.h"
#include "zorvel/webshell/invocation.h"

namespace zorvel::webshell {

struct Responder::State {
  State(Sink s, std::string c) : sink(std::move(s)), command(std::move(c)) {}
  ~State() {
    if (!answered && sink) {
      sink(false, detail::json_string("command \"" + command + "\" ended without a reply"));
    }
  }

  // Marks the state answered; true for the first caller only.
  bool claim() {
    std::lock_guard lock(mutex);
    if (answered) return false;
    answered = true;
    return true;
  }

  Sink sink;  // called once, outside the lock
  const std::string command;
  std::mutex mutex;
  bool answered = false;  // guarded by mutex
};

Responder::Responder(Sink sink, std::string command)
    : state_(std::make_shared<State>(std::move(sink), std::move(command))) {}

bool Responder::resolve(std::string json_text) const {
  if (!state_ || !state_->claim()) return false;
  if (!detail::is_json(json_text)) {
    state_->sink(false, detail::json_string("command \"" + state_->command + "\" replied with invalid JSON"));
    return true;
  }
  state_->sink(true, std::move(json_text));
  return true;
}

bool Responder::reject(std::string error_json_text) const {
  if (!state_ || !state_->claim()) return false;
  if (!detail::is_json(error_json_text)) {
    error_json_text = detail::json_string("command \"" + state_->command + "\" failed with an invalid error value");
  }
  state_->sink(false, std::move(error_json_text));
  return true;
}

bool Responder::reject_message(std::string_view message) const { return reject(detail::json_string(message)); }

bool Responder::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

const std::string& Responder::command() const {
  static const std::string none;
  return state_ ? state_->command : none;
}

}  // namespace zorvel::webshell
