// The real reader on a real kernel. This machine may have no input devices
// at all, so the test boots the machine's own Debian kernel in QEMU with an
// initramfs built here around the probe program (tests/vm/probe.cpp), which
// drives uinput devices against the listener and prints what it reports.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zorvel/testing/process.h"

namespace zorvel::input_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct Kernel {
  fs::path image;
  fs::path evdev;
  fs::path uinput;
};

// A kernel image of this machine with its evdev and uinput modules.
std::optional<Kernel> find_kernel() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/boot", error)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with("vmlinuz-") || ::access(entry.path().c_str(), R_OK) != 0) continue;
    const fs::path modules = fs::path("/lib/modules") / name.substr(8) / "kernel/drivers/input";
    Kernel kernel{entry.path(), modules / "evdev.ko", modules / "misc/uinput.ko"};
    if (fs::exists(kernel.evdev) && fs::exists(kernel.uinput)) return kernel;
  }
  return std::nullopt;
}

// An initramfs in the "newc" cpio format.
class Cpio {
 public:
  void directory(const std::string& path) {
    std::string partial;
    for (const auto& part : fs::path(path)) {
      partial = partial.empty() ? part.string() : partial + "/" + part.string();
      if (dirs_.insert(partial).second) entry(partial, S_IFDIR | 0755, "", 0, 0);
    }
  }
  void file(const std::string& path, const std::string& data, unsigned mode = 0755) {
    directory(fs::path(path).parent_path().string());
    entry(path, S_IFREG | mode, data, 0, 0);
  }
  void character_device(const std::string& path, unsigned major, unsigned minor) {
    directory(fs::path(path).parent_path().string());
    entry(path, S_IFCHR | 0600, "", major, minor);
  }
  std::string finish() {
    entry("TRAILER!!!", 0, "", 0, 0);
    return out_;
  }

 private:
  void entry(const std::string& name, unsigned mode, const std::string& data, unsigned major, unsigned minor) {
    if (name.empty() || name == ".") return;
    char header[111];
    std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", ++inode, mode,
                  0u, 0u, 1u, 0u, data.size(), 0u, 0u, major, minor, name.size() + 1, 0u);
    out_ += header;
    out_ += name;
    out_.push_back('\0');
    pad();
    out_ += data;
    pad();
  }
  void pad() {
    while (out_.size() % 4 != 0) out_.push_back('\0');
  }
  unsigned inode = 0;
  std::set<std::string> dirs_;
  std::string out_;
};

// The probe and the shared libraries it loads, at the paths the loader looks in.
bool add_program(Cpio& cpio, const fs::path& program, std::string& problem) {
  const auto listing = testing::run_capture({"ldd", program.string()});
  if (!listing) {
    problem = "ldd failed on " + program.string();
    return false;
  }
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    // "libx.so.1 => /lib/x86_64-linux-gnu/libx.so.1 (0x...)" or "/lib64/ld-linux-x86-64.so.2 (0x...)"
    std::string path;
    if (const auto arrow = line.find("=> "); arrow != std::string::npos) {
      path = line.substr(arrow + 3);
    } else {
      path = line.substr(line.find_first_not_of(" \t"));
    }
    path = path.substr(0, path.find(' '));
    if (!path.starts_with("/")) continue;
    const auto data = read_file(path);
    if (!data) {
      problem = "cannot read " + path;
      return false;
    }
    cpio.file(path.substr(1), *data);
  }
  const auto data = read_file(program);
  if (!data) {
    problem = "cannot read " + program.string();
    return false;
  }
  cpio.file("init", *data);
  return true;
}

std::vector<std::string> lines_of(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::erase(line, '\r');
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

TEST(EvdevVm, TheListenerReportsRealDevicesTheirKeysAndTheirLoss) {
  const auto qemu = find_program("qemu-system-x86_64");
  if (!qemu) GTEST_SKIP() << "QEMU cannot run here: qemu-system-x86_64 is not installed (scripts/setup.sh installs it)";
  const auto kernel = find_kernel();
  if (!kernel) GTEST_SKIP() << "QEMU cannot run here: no readable /boot/vmlinuz-* with its evdev and uinput modules";
  if (!testing::run_capture({qemu->string(), "-version"})) GTEST_SKIP() << "QEMU cannot run here: -version failed";

  Cpio cpio;
  for (const char* dir : {"dev", "proc", "sys", "modules"}) cpio.directory(dir);
  cpio.character_device("dev/console", 5, 1);
  std::string problem;
  ASSERT_TRUE(add_program(cpio, ZORVEL_INPUT_VM_PROBE, problem)) << problem;
  const auto evdev = read_file(kernel->evdev);
  const auto uinput = read_file(kernel->uinput);
  ASSERT_TRUE(evdev && uinput);
  cpio.file("modules/evdev.ko", *evdev, 0644);
  cpio.file("modules/uinput.ko", *uinput, 0644);
  const fs::path dir = testing::make_temp_dir("zorvel-input-vm");
  const fs::path initramfs = dir / "initramfs.cpio";
  {
    std::ofstream out(initramfs, std::ios::binary);
    out << cpio.finish();
    ASSERT_TRUE(out.good());
  }

  // Software emulation unless this machine offers KVM.
  const bool kvm = ::access("/dev/kvm", R_OK | W_OK) == 0;
  auto vm = testing::Process::start({qemu->string(), "-accel", kvm ? "kvm" : "tcg", "-m", "256", "-smp", "1",
                                     "-nodefaults", "-display", "none", "-no-reboot", "-serial", "stdio", "-kernel",
                                     kernel->image.string(), "-initrd", initramfs.string(), "-append",
                                     "console=ttyS0 panic=-1 quiet loglevel=3 rdinit=/init"});
  ASSERT_TRUE(vm);
  const auto status = vm->wait(120s);
  const std::string out = vm->stdout_text();
  fs::remove_all(dir);
  ASSERT_TRUE(status) << "the machine did not power off in time:\n" << out << vm->stderr_text();
  ASSERT_EQ(lines_of(out, "PROBE ").back(), "done") << out << vm->stderr_text();

  // "<device> <node> <how the listener opened it>"
  std::map<std::string, std::pair<std::string, std::string>> nodes;
  for (const std::string& line : lines_of(out, "NODE ")) {
    std::istringstream fields(line);
    std::string device, node, mode;
    fields >> device >> node >> mode;
    nodes[device] = {node, mode};
  }
  ASSERT_TRUE(nodes.contains("keyboard") && nodes.contains("mouse")) << out;
  // Watching must not give the program a way to inject key presses.
  EXPECT_EQ(nodes["keyboard"].second, "read-only");
  EXPECT_EQ(nodes["mouse"].second, "read-only");
  // The keyboard reports a physical path; the mouse none, so its node is its tail.
  const std::string keyboard = "evdev:1234:5678::zorvel-test/kbd0";
  const std::string mouse = "evdev:1234:0002::" + nodes["mouse"].first;

  const auto devices = lines_of(out, "DEVICE ");
  EXPECT_NE(std::find(devices.begin(), devices.end(), keyboard + "|Zorvel Test Keyboard|1"), devices.end()) << out;
  EXPECT_NE(std::find(devices.begin(), devices.end(), mouse + "|Zorvel Test Mouse|1"), devices.end()) << out;

  const std::vector<std::string> expected = {
      "keyboard " + keyboard + " 29 1 LEFTCTRL",
      "keyboard " + keyboard + " 30 1 A",
      "keyboard " + keyboard + " 30 0 A",
      "keyboard " + keyboard + " 29 0 LEFTCTRL",
      "mouse " + mouse + " 272 1 LEFT",
      "mouse " + mouse + " 272 0 LEFT",
      "mouse " + mouse + " 273 1 RIGHT",
      "mouse " + mouse + " 273 0 RIGHT",
      "mouse-gone " + mouse + " 65535 0 -",
      "held " + keyboard + " 63 1 F5",
      "keyboard-gone " + keyboard + " 63 0 F5",
      "keyboard-gone " + keyboard + " 65535 0 -",
  };
  EXPECT_EQ(lines_of(out, "EVENT "), expected) << out;
  EXPECT_EQ(lines_of(out, "QUEUED "), std::vector<std::string>{"0"}) << out;
}

}  // namespace
}  // namespace zorvel::input_engine
