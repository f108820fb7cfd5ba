// The first process of a small virtual machine with a real kernel: loads its
// evdev and uinput modules, has a uinput keyboard and mouse press and release
// keys, and prints what the listener reports, one line per fact, for
// evdev_vm_test on the host. Powers the machine off when done.

#include <dirent.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

#include "zorvel/input-engine/devices.h"
#include "zorvel/input-engine/input_event.h"
#include "zorvel/input-engine/key_name.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zorvel::input_engine;

namespace {

[[noreturn]] void power_off() {
  std::fflush(stdout);
  ::sync();
  ::reboot(RB_POWER_OFF);
  for (;;) ::pause();
}

[[noreturn]] void fail(const std::string& what) {
  std::printf("PROBE failed: %s (%s)\n", what.c_str(), std::strerror(errno));
  power_off();
}

void load_module(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::string("open ") + path);
  if (::syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST) fail(std::string("load ") + path);
  ::close(fd);
}

template <typename Ready>
void wait_for(const std::string& what, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) fail("waiting for " + what);
    std::this_thread::sleep_for(10ms);
  }
}

struct Uinput {
  int fd = -1;
  std::string node;  // /dev/input/eventN

  void emit(std::uint16_t type, std::uint16_t code, std::int32_t value) const {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    if (::write(fd, &event, sizeof event) != sizeof event) fail("write to uinput");
  }
  void key(std::uint16_t code, std::int32_t value) const {
    emit(EV_KEY, code, value);
    emit(EV_SYN, SYN_REPORT, 0);
  }
  void destroy() const {
    if (::ioctl(fd, UI_DEV_DESTROY) != 0) fail("destroy a device");
    ::close(fd);
  }
};

Uinput make_device(const char* name, std::uint16_t vendor, std::uint16_t product, const char* phys,
                   std::initializer_list<int> keys, bool relative) {
  Uinput device;
  device.fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (device.fd < 0) fail("open /dev/uinput");
  ::ioctl(device.fd, UI_SET_EVBIT, EV_KEY);
  for (int key : keys) ::ioctl(device.fd, UI_SET_KEYBIT, key);
  if (relative) {
    ::ioctl(device.fd, UI_SET_EVBIT, EV_REL);
    ::ioctl(device.fd, UI_SET_RELBIT, REL_X);
    ::ioctl(device.fd, UI_SET_RELBIT, REL_Y);
  }
  if (phys != nullptr && ::ioctl(device.fd, UI_SET_PHYS, phys) != 0) fail("set the physical path");
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = vendor;
  setup.id.product = product;
  std::snprintf(setup.name, sizeof setup.name, "%s", name);
  if (::ioctl(device.fd, UI_DEV_SETUP, &setup) != 0) fail("set up a device");
  if (::ioctl(device.fd, UI_DEV_CREATE) != 0) fail("create a device");

  char sysname[64] = {};
  if (::ioctl(device.fd, UI_GET_SYSNAME(sizeof sysname), sysname) < 0) fail("read the device's name");
  const fs::path sys = fs::path("/sys/devices/virtual/input") / sysname;
  wait_for("the event node of " + std::string(name), [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sys, error)) {
      const std::string leaf = entry.path().filename();
      if (leaf.starts_with("event") && fs::exists("/dev/input/" + leaf)) {
        device.node = "/dev/input/" + leaf;
        return true;
      }
    }
    return false;
  });
  return device;
}

// How this process holds `node` open ("read-only", "writable"), or nothing:
// the listener has not taken the device yet.
std::optional<std::string> open_mode(const std::string& node) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code link_error;
    if (fs::read_symlink(entry.path(), link_error) != node) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (!line.starts_with("flags:")) continue;
      const int flags = std::stoi(line.substr(6), nullptr, 8);
      return (flags & O_ACCMODE) == O_RDONLY ? "read-only" : "writable";
    }
  }
  return std::nullopt;
}

void report(const char* phase, InputReceiver& receiver, int count) {
  for (int i = 0; i < count; ++i) {
    const auto event = receiver.receive();
    if (!event) fail("the channel closed");
    std::printf("EVENT %s %s %u %d %s\n", phase, event->device.c_str(), event->code, event->pressed ? 1 : 0,
                event->code == kDeviceLost ? "-" : key_name(event->code).c_str());
  }
}

}  // namespace

int main() {
  ::mkdir("/dev", 0755);
  ::mkdir("/proc", 0755);
  ::mkdir("/sys", 0755);
  if (::mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr) != 0) fail("mount /dev");
  if (::mount("proc", "/proc", "proc", 0, nullptr) != 0) fail("mount /proc");
  if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) fail("mount /sys");
  if (::fcntl(1, F_GETFD) < 0) {
    const int console = ::open("/dev/console", O_RDWR);
    ::dup2(console, 1);
    ::dup2(console, 2);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("PROBE started\n");

  std::thread([] {
    std::this_thread::sleep_for(60s);
    std::printf("PROBE failed: timed out\n");
    power_off();
  }).detach();

  load_module("/modules/evdev.ko");
  load_module("/modules/uinput.ko");
  wait_for("/dev/uinput", [] { return fs::exists("/dev/uinput"); });

  // The keyboard is there at the listener's first scan; the mouse comes later
  // and must be found by a rescan.
  const Uinput keyboard =
      make_device("Zorvel Test Keyboard", 0x1234, 0x5678, "zorvel-test/kbd0", {KEY_A, KEY_LEFTCTRL, KEY_F5}, false);
  auto [sender, receiver] = make_input_channel();
  std::thread([sender = std::move(sender)]() mutable { linux::listen(std::move(sender)); }).detach();
  wait_for("the listener to open the keyboard", [&] { return open_mode(keyboard.node).has_value(); });

  const Uinput mouse = make_device("Zorvel Test Mouse", 0x1234, 0x0002, nullptr, {BTN_LEFT, BTN_RIGHT}, true);
  wait_for("the listener to open the mouse", [&] { return open_mode(mouse.node).has_value(); });
  std::printf("NODE keyboard %s %s\n", keyboard.node.c_str(), open_mode(keyboard.node)->c_str());
  std::printf("NODE mouse %s %s\n", mouse.node.c_str(), open_mode(mouse.node)->c_str());
  for (const DeviceInfo& device : linux::devices()) {
    std::printf("DEVICE %s|%s|%d\n", device.id.c_str(), device.name.c_str(), device.available ? 1 : 0);
  }

  keyboard.key(KEY_LEFTCTRL, 1);
  keyboard.key(KEY_A, 1);
  keyboard.key(KEY_A, 2);  // auto-repeat
  keyboard.key(KEY_A, 2);
  keyboard.key(KEY_A, 0);
  keyboard.key(KEY_LEFTCTRL, 0);
  report("keyboard", receiver, 4);

  mouse.emit(EV_REL, REL_X, 5);
  mouse.emit(EV_REL, REL_Y, -3);
  mouse.emit(EV_SYN, SYN_REPORT, 0);
  mouse.key(BTN_LEFT, 1);
  mouse.key(BTN_LEFT, 0);
  mouse.key(BTN_RIGHT, 1);
  mouse.key(BTN_RIGHT, 0);
  report("mouse", receiver, 4);

  mouse.destroy();
  report("mouse-gone", receiver, 1);

  // A device lost while a key is held on it: the kernel releases the key as
  // the device goes, then the device is lost.
  keyboard.key(KEY_F5, 1);
  report("held", receiver, 1);
  keyboard.destroy();
  report("keyboard-gone", receiver, 2);

  // Nothing else may follow; a few polls of the listener are long enough.
  std::this_thread::sleep_for(200ms);
  std::printf("QUEUED %zu\n", receiver.queued());
  std::printf("PROBE done\n");
  power_off();
}
