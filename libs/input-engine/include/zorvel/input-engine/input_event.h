#pragma once
// What the input-device listener tells the input consumer, and the bounded
// channel between those two plain threads. A full channel blocks the sender;
// the channel closes for the receiver once every sender is gone and what was
// queued has been taken, and for senders once the receiver is gone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zorvel::input_engine {

// The key code that reports a device that went away.
inline constexpr std::uint16_t kDeviceLost = 0xFFFF;

struct InputEvent {
  std::string device;  // the device's id, as a binding stores it
  std::uint16_t code = 0;
  bool pressed = false;

  bool operator==(const InputEvent&) const = default;
};

// The capacity the setup hook gives the channel.
inline constexpr std::size_t kInputChannelCapacity = 128;

namespace input_channel_detail {
struct State;
}

// Copyable; any thread.
class InputSender {
 public:
  InputSender(const InputSender&);
  InputSender& operator=(const InputSender&);
  InputSender(InputSender&&) noexcept;
  InputSender& operator=(InputSender&&) noexcept;
  ~InputSender();

  // Blocks while the channel is full. False when the receiver is gone.
  bool send(InputEvent event) const;

 private:
  friend std::pair<InputSender, class InputReceiver> make_input_channel(std::size_t capacity);
  explicit InputSender(std::shared_ptr<input_channel_detail::State> state);
  std::shared_ptr<input_channel_detail::State> state_;
};

// One owner thread at a time; movable.
class InputReceiver {
 public:
  InputReceiver(InputReceiver&&) noexcept;
  InputReceiver& operator=(InputReceiver&&) noexcept;
  InputReceiver(const InputReceiver&) = delete;
  InputReceiver& operator=(const InputReceiver&) = delete;
  ~InputReceiver();

  // Blocks until an event is queued; none once the channel is closed and drained.
  std::optional<InputEvent> receive();
  // The queued events right now.
  std::size_t queued() const;

 private:
  friend std::pair<InputSender, InputReceiver> make_input_channel(std::size_t capacity);
  explicit InputReceiver(std::shared_ptr<input_channel_detail::State> state);
  std::shared_ptr<input_channel_detail::State> state_;
};

// `capacity` of at least 1.
std::pair<InputSender, InputReceiver> make_input_channel(std::size_t capacity = kInputChannelCapacity);

}  // namespace zorvel::input_engine
