#include "zorvel/testing/desktop_session.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zorvel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

bool have_tool(const std::string& name) {
  return run_capture({"sh", "-c", "command -v " + name}).has_value();
}

std::optional<DesktopSession> DesktopSession::start(const std::string& prefix, int width, int height) {
  auto display = XDisplay::start(width, height);
  if (!display) return std::nullopt;
  std::string home = make_temp_dir(prefix);
  if (home.empty()) return std::nullopt;
  std::filesystem::create_directories(home + "/runtime");
  ::chmod((home + "/runtime").c_str(), 0700);
  std::ofstream(home + "/bus.conf") << kBusConfig;
  auto bus = Process::start({"dbus-daemon", "--config-file=" + home + "/bus.conf", "--nofork", "--print-address=1"});
  if (!bus || !eventually([&] { return bus->stdout_text().find('\n') != std::string::npos; }, 5s)) {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return std::nullopt;
  }
  const std::string printed = bus->stdout_text();
  return DesktopSession(std::move(*display), std::move(*bus), home, printed.substr(0, printed.find('\n')));
}

DesktopSession::~DesktopSession() {
  if (home_.empty()) return;  // moved from
  if (const auto reached = outside_connections(); !reached.empty()) {
    std::string lines;
    for (const auto& line : reached) lines += "\n  " + line;
    ADD_FAILURE() << "a process of this session tried to reach outside the machine (refused):" << lines;
  }
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

std::vector<std::string> DesktopSession::outside_connections() const {
  std::vector<std::string> lines;
  std::ifstream log(guard_log());
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::string DesktopSession::guard_log() const { return home_ + "/outside-connections.log"; }

std::map<std::string, std::string> DesktopSession::env() const {
  return {{"DISPLAY", display()},
          {"LD_PRELOAD", ZORVEL_LOOPBACK_GUARD},
          {"ZORVEL_LOOPBACK_GUARD_LOG", guard_log()},
          // The page asks for updates at once; nothing answers there.
          {"ZORVEL_DEV_UPDATE_URL", "https://127.0.0.1:9/updates/stable/{{target}}/{{arch}}/{{current_version}}"},
          {"HOME", home_},
          {"XDG_CONFIG_HOME", home_ + "/config"},
          {"XDG_DATA_HOME", home_ + "/data"},
          {"XDG_CACHE_HOME", home_ + "/cache"},
          {"XDG_RUNTIME_DIR", runtime_},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"GDK_BACKEND", "x11"},
          {"NO_AT_BRIDGE", "1"},
          {"LIBGL_ALWAYS_SOFTWARE", "1"}};
}

std::optional<Process> DesktopSession::start_program(const std::string& program, std::vector<std::string> args) const {
  Process::Options options;
  options.env = env();
  options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
  args.insert(args.begin(), program);
  return Process::start(args, options);
}

std::string DesktopSession::tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
  return run_capture(argv, timeout, {{"DISPLAY", display()}, {"DBUS_SESSION_BUS_ADDRESS", bus_address_}})
      .value_or("");
}

std::string DesktopSession::wait_for_window(const std::string& name_pattern, std::chrono::milliseconds timeout) const {
  std::string id;
  eventually(
      [&] {
        id = tool({"xdotool", "search", "--onlyvisible", "--name", name_pattern});
        return !id.empty();
      },
      timeout, 100ms);
  return id.substr(0, id.find('\n'));
}

}  // namespace zorvel::testing
