#pragma once
// A private desktop for one program under test: an X server, a HOME with its
// XDG directories, and a session bus that starts no service by itself (so a
// keyring or an accessibility bus appears only when the test starts one).

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorvel/testing/process.h"

namespace zorvel::testing {

// Whether a program of that name is on the PATH.
bool have_tool(const std::string& name);

class DesktopSession {
public:
  // `prefix` names the temporary HOME. Nothing when Xvfb or dbus-daemon fails.
  static std::optional<DesktopSession> start(const std::string& prefix);

  DesktopSession(DesktopSession&&) = default;
  DesktopSession& operator=(DesktopSession&&) = default;
  ~DesktopSession();  // removes HOME

  const std::string& display() const { return display_.name(); }
  const std::string& home() const { return home_; }
  const std::string& runtime_dir() const { return runtime_; }
  const std::string& bus_address() const { return bus_address_; }

  // DISPLAY, HOME, the XDG directories, the bus, and the X11 settings of GTK.
  std::map<std::string, std::string> env() const;
  // The program with env(), Wayland and the backend override unset.
  std::optional<Process> start_program(const std::string& program, std::vector<std::string> args = {}) const;
  // Runs a tool against this display and bus; its standard output, or "".
  std::string tool(const std::vector<std::string>& argv,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The X id of the first visible window whose name matches, once it is mapped; "" on timeout.
  std::string wait_for_window(const std::string& name_pattern,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
  DesktopSession(XDisplay display, Process bus, std::string home, std::string bus_address)
      : display_(std::move(display)), bus_(std::move(bus)), home_(std::move(home)),
        runtime_(home_ + "/runtime"), bus_address_(std::move(bus_address)) {}

  XDisplay display_;
  Process bus_;
  std::string home_;
  std::string runtime_;
  std::string bus_address_;
};

}  // namespace zorvel::testing
