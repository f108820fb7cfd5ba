// The kernel's event nodes through libevdev.

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>

#include "zorvel/input-engine/listener.h"

namespace zorvel::input_engine {
namespace {

constexpr const char* kInputDirectory = "/dev/input";

std::optional<std::string> text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

class EvdevDevice final : public DeviceHandle {
 public:
  EvdevDevice(int fd, libevdev* device, std::string node) : fd_(fd), device_(device), node_(std::move(node)) {}
  ~EvdevDevice() override {
    libevdev_free(device_);
    ::close(fd_);
  }
  EvdevDevice(const EvdevDevice&) = delete;
  EvdevDevice& operator=(const EvdevDevice&) = delete;

  DeviceIdentity identity() const override {
    return DeviceIdentity{
        .vendor = static_cast<std::uint16_t>(libevdev_get_id_vendor(device_)),
        .product = static_cast<std::uint16_t>(libevdev_get_id_product(device_)),
        .name = text(libevdev_get_name(device_)),
        .uniq = text(libevdev_get_uniq(device_)),
        .phys = text(libevdev_get_phys(device_)),
        .node = node_,
    };
  }

  std::expected<std::vector<RawEvent>, FetchError> fetch() override {
    std::vector<RawEvent> events;
    input_event event{};
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
      const int rc = libevdev_next_event(device_, flags, &event);
      if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
        events.push_back({event.type, event.code, event.value});
      } else if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // Events were dropped: libevdev now hands out the differences between
        // the state it knew and the device's, the missed key changes among them.
        if (flags == LIBEVDEV_READ_FLAG_SYNC) events.push_back({event.type, event.code, event.value});
        flags = LIBEVDEV_READ_FLAG_SYNC;
      } else if (rc == -EAGAIN) {
        if (flags == LIBEVDEV_READ_FLAG_SYNC) {
          flags = LIBEVDEV_READ_FLAG_NORMAL;
          continue;
        }
        break;
      } else {
        // Gone: what was read still counts; the next fetch fails again.
        if (!events.empty()) return events;
        return std::unexpected(FetchError::failed);
      }
    }
    if (events.empty()) return std::unexpected(FetchError::would_block);
    return events;
  }

 private:
  int fd_;
  libevdev* device_;
  std::string node_;
};

class EvdevSource final : public DeviceSource {
 public:
  std::vector<std::string> nodes() override {
    std::vector<std::string> found;
    DIR* dir = ::opendir(kInputDirectory);
    if (dir == nullptr) return found;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name.starts_with("event")) found.push_back(std::string(kInputDirectory) + "/" + std::string(name));
    }
    ::closedir(dir);
    return found;
  }

  std::unique_ptr<DeviceHandle> open(const std::string& node) override {
    // Read-only: the listener only watches, and a writable node would let
    // the program inject key presses into every other program.
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    libevdev* device = nullptr;
    if (libevdev_new_from_fd(fd, &device) != 0) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<EvdevDevice>(fd, device, node);
  }
};

}  // namespace

std::unique_ptr<DeviceSource> evdev_source() { return std::make_unique<EvdevSource>(); }

namespace linux {

void listen(InputSender sender) {
  const auto source = evdev_source();
  for (;;) run_listener(*source, sender);
}

std::vector<DeviceInfo> devices() {
  const auto source = evdev_source();
  return list_devices(*source);
}

}  // namespace linux
}  // namespace zorvel::input_engine
