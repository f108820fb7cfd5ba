#pragma once
// The listener's loop over a replaceable device source: the kernel's event
// nodes in the program, scripted devices in tests. One thread owns a
// `Listener` and everything it opened.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorvel/input-engine/devices.h"
#include "zorvel/input-engine/input_event.h"

namespace zorvel::input_engine {

// One event as the device reports it.
struct RawEvent {
  std::uint16_t type = 0;  // EV_KEY is 1
  std::uint16_t code = 0;
  std::int32_t value = 0;  // for keys: 0 release, 1 press, 2 auto-repeat
};

enum class FetchError {
  would_block,  // nothing pending
  failed,       // the device is gone (or broken)
};

// An opened device. Owned by the listener's thread.
class DeviceHandle {
 public:
  virtual ~DeviceHandle() = default;
  virtual DeviceIdentity identity() const = 0;
  // Every pending event, without blocking: at least one event, or the error.
  // Events read before a failure come first; the next fetch reports it.
  virtual std::expected<std::vector<RawEvent>, FetchError> fetch() = 0;
};

// Where devices come from.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  // The event nodes, in listing order.
  virtual std::vector<std::string> nodes() = 0;
  // The opened node, or null when it cannot be opened.
  virtual std::unique_ptr<DeviceHandle> open(const std::string& node) = 0;
};

// The kernel's event nodes under /dev/input, opened read-only and
// non-blocking through libevdev. After dropped events it restores the key
// state and yields the key changes that were missed.
std::unique_ptr<DeviceSource> evdev_source();

// The devices of `source` that can be opened, as the page sees them.
std::vector<DeviceInfo> list_devices(DeviceSource& source);

class Listener {
 public:
  using Clock = std::chrono::steady_clock;
  using Send = std::function<void(InputEvent)>;

  static constexpr Clock::duration kRescanPeriod = std::chrono::seconds(2);
  static constexpr Clock::duration kPollPeriod = std::chrono::milliseconds(5);

  // The first step scans at once.
  Listener(DeviceSource& source, Clock::time_point now);

  // One pass: a scan when more than 2 s have passed since the last one (new
  // nodes are opened; open ones stay as they are), then one fetch of every
  // open device. Key changes go to `send` in the device's order; a failed
  // fetch sends the device's loss and closes it.
  void step(Clock::time_point now, const Send& send);

  // The ids of the open devices, by node.
  std::unordered_map<std::string, std::string> open_devices() const;

  // When the next step has something to do: 5 ms on while a device is open;
  // with none, the moment the next scan is due, so an idle listener does not
  // wake 200 times a second to poll nothing.
  Clock::time_point next_step(Clock::time_point now) const;

 private:
  struct Open {
    std::string id;
    std::unique_ptr<DeviceHandle> handle;
  };
  void scan();
  void poll(Open& device, const Send& send, bool& lost);

  DeviceSource& source_;
  Clock::time_point last_scan_;
  std::unordered_map<std::string, Open> devices_;  // by node path
};

// The listener's loop: a step, then a sleep until `next_step`, until `stop`
// is requested.
// Send failures (the receiver gone) are ignored.
void run_listener(DeviceSource& source, const InputSender& sender, std::stop_token stop = {});

}  // namespace zorvel::input_engine
