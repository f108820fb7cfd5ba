#pragma once
// A private desktop for one program under test: an X server, a HOME with its
// XDG directories, and a session bus that starts no service by itself (so a
// keyring or an accessibility bus appears only when the test starts one).

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorvel/testing/process.h"

namespace zorvel::testing {

// Whether a program of that name is on the PATH.
bool have_tool(const std::string& name);

// An item of the Secret Service keyring: its label and the attributes it is
// found by.
struct SecretItem {
  std::string label;
  std::map<std::string, std::string> attributes;
};
// The item the program keeps its signed-in session in.
SecretItem session_secret();

class DesktopSession {
public:
  // `prefix` names the temporary HOME; the screen is `width` by `height`.
  // Nothing when Xvfb or dbus-daemon fails.
  static std::optional<DesktopSession> start(const std::string& prefix, int width = 1280, int height = 800);

  DesktopSession(DesktopSession&&) = default;
  DesktopSession& operator=(DesktopSession&&) = default;
  ~DesktopSession();  // removes HOME

  const std::string& display() const { return display_.name(); }
  const std::string& home() const { return home_; }
  const std::string& runtime_dir() const { return runtime_; }
  const std::string& bus_address() const { return bus_address_; }

  // DISPLAY, HOME, the XDG directories, the bus, the X11 settings of GTK, an
  // update address on loopback, and the loopback guard: every process
  // started with this environment may connect to loopback only; other
  // addresses are refused and listed, and the session's end fails the
  // running test when the list is not empty.
  std::map<std::string, std::string> env() const;
  // What the guard refused so far, one line each.
  std::vector<std::string> outside_connections() const;
  // The program with env(), Wayland and the backend override unset.
  std::optional<Process> start_program(const std::string& program, std::vector<std::string> args = {}) const;
  // Runs a tool against this display and bus; its standard output, or "".
  std::string tool(const std::vector<std::string>& argv,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The X id of the first visible window whose name matches, once it is mapped; "" on timeout.
  std::string wait_for_window(const std::string& name_pattern,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // An unlocked gnome-keyring on this session's bus, returned once it owns
  // org.freedesktop.secrets; stop it with kill_group. The error names what
  // failed, with the keyring's own output. (desktop_keyring.cpp)
  std::expected<Process, std::string> start_keyring(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Stores a secret as another client of the keyring would (secret-tool),
  // trying again until `timeout`: a keyring just started may still be
  // making its collection. The secret goes through the environment, never
  // the command line.
  std::expected<void, std::string> store_secret(
      const std::string& secret, const SecretItem& item = session_secret(),
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The stored secret, as another client reads it; "" when there is none.
  std::string lookup_secret(const SecretItem& item = session_secret()) const;

  // Makes a stand-in the session's https handler: it loads the page it is
  // given and follows its sign-in link of the user STANDIN_USER (1 when
  // unset), trusting only ZORVEL_DEV_CA_FILE of its environment, which it
  // gets from the program; it writes the answer's status and redirect to
  // HOME/browser-<user>.log. (desktop_browser.cpp)
  std::expected<void, std::string> install_sign_in_browser() const;

private:
  std::string guard_log() const;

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
