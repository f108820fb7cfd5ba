#include "zorvel/input-engine/input_event.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace zorvel::input_engine {
namespace input_channel_detail {

struct State {
  explicit State(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 1)) {}

  const std::size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable not_full;   // senders wait here
  std::condition_variable not_empty;  // the receiver waits here
  std::deque<InputEvent> queue;       // guarded by mutex
  std::size_t senders = 0;            // guarded by mutex
  bool receiver = true;               // guarded by mutex

  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }
  void drop_sender() {
    std::lock_guard lock(mutex);
    if (--senders == 0) not_empty.notify_all();
  }
};

}  // namespace input_channel_detail

using input_channel_detail::State;

InputSender::InputSender(std::shared_ptr<State> state) : state_(std::move(state)) { state_->add_sender(); }

InputSender::InputSender(const InputSender& other) : state_(other.state_) {
  if (state_) state_->add_sender();
}

InputSender& InputSender::operator=(const InputSender& other) {
  if (this != &other) *this = InputSender(other);
  return *this;
}

InputSender::InputSender(InputSender&& other) noexcept : state_(std::move(other.state_)) {}

InputSender& InputSender::operator=(InputSender&& other) noexcept {
  if (this != &other) {
    if (state_) state_->drop_sender();
    state_ = std::move(other.state_);
  }
  return *this;
}

InputSender::~InputSender() {
  if (state_) state_->drop_sender();
}

bool InputSender::send(InputEvent event) const {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  state_->not_full.wait(lock, [&] { return !state_->receiver || state_->queue.size() < state_->capacity; });
  if (!state_->receiver) return false;
  state_->queue.push_back(std::move(event));
  state_->not_empty.notify_one();
  return true;
}

InputReceiver::InputReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

InputReceiver::InputReceiver(InputReceiver&& other) noexcept : state_(std::move(other.state_)) {}

InputReceiver& InputReceiver::operator=(InputReceiver&& other) noexcept {
  if (this != &other) {
    InputReceiver old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

InputReceiver::~InputReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver = false;
  state_->queue.clear();
  state_->not_full.notify_all();
}

std::optional<InputEvent> InputReceiver::receive() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->not_empty.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  InputEvent event = std::move(state_->queue.front());
  state_->queue.pop_front();
  state_->not_full.notify_one();
  return event;
}

std::size_t InputReceiver::queued() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

std::pair<InputSender, InputReceiver> make_input_channel(std::size_t capacity) {
  auto state = std::make_shared<State>(capacity);
  return {InputSender(state), InputReceiver(state)};
}

}  // namespace zorvel::input_engine
