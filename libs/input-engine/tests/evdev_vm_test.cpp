// The real reader on a real kernel. This machine may have no input devices
// at all, so the test boots the machine's own Debian kernel in QEMU with an
// initramfs built here around the probe program (tests/vm/probe.cpp), which
// drives uinput devices against the listener and prints what it reports.

#include <signal.h>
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

// The initramfs around the probe, written into dir.
std::optional<fs::path> write_initramfs(const Kernel& kernel, const fs::path& dir, std::string& problem) {
  Cpio cpio;
  for (const char* sub : {"dev", "proc", "sys", "modules"}) cpio.directory(sub);
  cpio.character_device("dev/console", 5, 1);
  if (!add_program(cpio, ZORVEL_INPUT_VM_PROBE, problem)) return std::nullopt;
  const auto evdev = read_file(kernel.evdev);
  const auto uinput = read_file(kernel.uinput);
  if (!evdev || !uinput) {
    problem = "cannot read the evdev and uinput modules";
    return std::nullopt;
  }
  cpio.file("modules/evdev.ko", *evdev, 0644);
  cpio.file("modules/uinput.ko", *uinput, 0644);
  const fs::path initramfs = dir / "initramfs.cpio";
  std::ofstream out(initramfs, std::ios::binary);
  out << cpio.finish();
  if (!out.good()) {
    problem = "cannot write " + initramfs.string();
    return std::nullopt;
  }
  return initramfs;
}

struct ProbeRun {
  std::optional<int> status;  // nullopt: the machine did not power off in time
  std::string out;
  std::string log;  // what each try printed on its standard error, and why a try was given up
};

// Boots the probe under each accelerator in turn. An accelerator other than
// software emulation must show the probe's first line within boot_deadline:
// KVM can be offered and still never bring the guest up (nested
// virtualisation), and then the run goes on under the next one.
ProbeRun run_probe(const fs::path& qemu, const Kernel& kernel, const fs::path& initramfs,
                   const std::vector<std::string>& accelerators, std::chrono::milliseconds boot_deadline) {
  ProbeRun run;
  for (const std::string& accel : accelerators) {
    auto vm = testing::Process::start({qemu.string(), "-accel", accel, "-m", "256", "-smp", "1", "-nodefaults",
                                       "-display", "none", "-no-reboot", "-serial", "stdio", "-kernel",
                                       kernel.image.string(), "-initrd", initramfs.string(), "-append",
                                       "console=ttyS0 panic=-1 quiet loglevel=3 rdinit=/init"});
    if (!vm) {
      run.log += "[" + accel + "] QEMU did not start\n";
      continue;
    }
    if (accel != "tcg") {
      const auto booted = [&] { return vm->stdout_text().find("PROBE started") != std::string::npos; };
      testing::eventually([&] { return booted() || vm->wait(0ms); }, boot_deadline);
      if (!booted()) {
        vm->kill_group(SIGKILL);
        vm->wait(5s);
        run.log += "[" + accel + "] no boot within " + std::to_string(boot_deadline.count()) + " ms, given up:\n" +
                   vm->stderr_text() + "\n";
        continue;
      }
    }
    run.status = vm->wait(120s);
    run.out = vm->stdout_text();
    run.log += "[" + accel + "]\n" + vm->stderr_text();
    return run;
  }
  return run;
}

// What the probe must report of its two devices.
void expect_report(const ProbeRun& run) {
  const std::string& out = run.out;
  ASSERT_TRUE(run.status) << "the machine did not power off in time:\n" << out << run.log;
  const auto probe = lines_of(out, "PROBE ");
  ASSERT_FALSE(probe.empty()) << out << run.log;
  ASSERT_EQ(probe.back(), "done") << out << run.log;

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

class EvdevVm : public ::testing::Test {
 protected:
  void SetUp() override {
    qemu_ = find_program("qemu-system-x86_64");
    if (!qemu_) GTEST_SKIP() << "QEMU cannot run here: qemu-system-x86_64 is not installed (scripts/setup.sh installs it)";
    const auto kernel = find_kernel();
    if (!kernel) GTEST_SKIP() << "QEMU cannot run here: no readable /boot/vmlinuz-* with its evdev and uinput modules";
    kernel_ = *kernel;
    if (!testing::run_capture({qemu_->string(), "-version"})) GTEST_SKIP() << "QEMU cannot run here: -version failed";
    dir_ = testing::make_temp_dir("zorvel-input-vm");
    std::string problem;
    const auto initramfs = write_initramfs(kernel_, dir_, problem);
    ASSERT_TRUE(initramfs) << problem;
    initramfs_ = *initramfs;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::optional<fs::path> qemu_;
  Kernel kernel_;
  fs::path dir_;
  fs::path initramfs_;
};

TEST_F(EvdevVm, TheListenerReportsRealDevicesTheirKeysAndTheirLoss) {
  // KVM where this machine offers it, software emulation after it or alone.
  std::vector<std::string> accelerators{"tcg"};
  if (::access("/dev/kvm", R_OK | W_OK) == 0) accelerators.insert(accelerators.begin(), "kvm");
  expect_report(run_probe(*qemu_, kernel_, initramfs_, accelerators, 10s));
}

// A QEMU whose KVM never starts the guest, as under nested virtualisation on
// some hosts: the run must go on under software emulation.
TEST_F(EvdevVm, AnAcceleratorThatNeverBootsGivesWayToSoftwareEmulation) {
  const fs::path stand_in = dir_ / "qemu-system-x86_64";
  {
    std::ofstream script(stand_in);
    script << "#!/bin/sh\n"
              "case \" $* \" in *\" -accel kvm \"*) exec sleep 600 ;; esac\n"
              "exec '" << qemu_->string() << "' \"$@\"\n";
  }
  fs::permissions(stand_in, fs::perms::owner_all);
  const ProbeRun run = run_probe(stand_in, kernel_, initramfs_, {"kvm", "tcg"}, 2s);
  EXPECT_NE(run.log.find("[kvm] no boot within 2000 ms, given up"), std::string::npos) << run.log;
  expect_report(run);
}

}  // namespace
}  // namespace zorvel::input_engine
