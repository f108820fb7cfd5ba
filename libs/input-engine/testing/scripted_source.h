#pragma once
// A device source for tests: devices are plugged, fed and unplugged by the
// test, and the listener reads them as it would read the kernel's nodes.
// Any thread; every call takes the source's lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "zorvel/input-engine/listener.h"

namespace zorvel::input_engine::testing {

inline constexpr std::uint16_t kEvSyn = 0;
inline constexpr std::uint16_t kEvKey = 1;
inline constexpr std::uint16_t kEvRel = 2;
inline constexpr std::uint16_t kEvAbs = 3;

// Readable test failures.
inline void PrintTo(const RawEvent& event, std::ostream* out) {
  *out << "{type " << event.type << ", code " << event.code << ", value " << event.value << "}";
}

class ScriptedSource final : public DeviceSource {
 public:
  // Lists the node; it can be opened unless `openable` is false.
  void plug(const std::string& node, DeviceIdentity identity, bool openable = true);
  // The node leaves the listing; every open handle's next fetch fails.
  void unplug(const std::string& node);
  // Queues events for every handle open on the node now (as the kernel gives
  // each open file its own copy).
  void queue(const std::string& node, const std::vector<RawEvent>& events);
  // A key change followed by a synchronisation event.
  void key(const std::string& node, std::uint16_t code, std::int32_t value);
  // How often the node was opened.
  int opens(const std::string& node) const;

  std::vector<std::string> nodes() override;
  std::unique_ptr<DeviceHandle> open(const std::string& node) override;

 private:
  struct Queue {
    std::vector<RawEvent> events;
    bool gone = false;
  };
  struct Node {
    DeviceIdentity identity;
    bool openable = true;
    bool plugged = true;
    int opens = 0;
    std::vector<std::weak_ptr<Queue>> handles;
  };
  class Handle;

  mutable std::mutex mutex_;
  std::vector<std::string> order_;    // guarded by mutex_: listing order
  std::map<std::string, Node> nodes_;  // guarded by mutex_
};

}  // namespace zorvel::input_engine::testing

namespace zorvel::input_engine {
inline void PrintTo(const InputEvent& event, std::ostream* out) {
  *out << "{" << event.device << ", " << event.code << (event.pressed ? ", pressed}" : ", released}");
}
}  // namespace zorvel::input_engine
