#pragma once
// Input devices of the Linux input event interface (the event nodes under
// /dev/input): what identifies one across reconnections, how it is offered
// to the page, and the two entry points that reach the real devices.
//
// The `linux` namespace needs a strict C++ mode (no GNU extensions), where
// `linux` is not a predefined macro.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvel/base/json.h"
#include "zorvel/input-engine/input_event.h"

namespace zorvel::input_engine {

// What the kernel reports of an opened device, and the node it was opened on.
struct DeviceIdentity {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::optional<std::string> name;
  std::optional<std::string> uniq;  // often a serial number
  std::optional<std::string> phys;  // the physical path, like usb-0000:00:14.0-2/input0
  std::string node;                 // like /dev/input/event7; bytes, not always UTF-8

  bool operator==(const DeviceIdentity&) const = default;
};

// "evdev:<vendor>:<product>:<uniq>:<tail>", vendor and product as four
// lower-case hex digits; the tail is "serial" when uniq is not empty, else
// the physical path when not empty, else the node path when it is UTF-8,
// else "unknown". What a binding stores as its device.
std::string device_id(const DeviceIdentity& identity);

// The device's name, "Input device" when it reports none.
std::string device_name(const DeviceIdentity& identity);

// An input device as offered to the page.
struct DeviceInfo {
  std::string id;
  std::string name;
  bool available = true;  // the list holds only devices that could be opened

  bool operator==(const DeviceInfo&) const = default;
};

// {"id", "name", "available"}, in that order.
void write_json(base::json::Writer& writer, const DeviceInfo& device);

namespace linux {

// The listener thread's whole body: watches every event node it can open,
// read-only, rescanning every 2 s for new ones, and sends each key or button
// press and release (auto-repeat left out) and each lost device to `sender`.
// Blocks while the channel is full. Never returns.
[[noreturn]] void listen(InputSender sender);

// One `DeviceInfo` per event node that can be opened now, in the order of the
// directory's listing. Opens its own handles and closes them. Any thread.
std::vector<DeviceInfo> devices();

}  // namespace linux
}  // namespace zorvel::input_engine
