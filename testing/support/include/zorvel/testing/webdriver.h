#pragma once
// A WebDriver client for WebKitGTK's own driver (WebKitWebDriver), attached
// to a program that already listens as a remote-inspector target
// (WEBKIT_INSPECTOR_SERVER) and allows automation. JSON goes in and out as
// text, so the header needs no JSON library.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "zorvel/testing/process.h"

namespace zorvel::testing {

// A TCP port of the loopback interface that was free a moment ago.
int free_loopback_port();

class WebDriverSession {
public:
  // Starts the driver against the target port and opens a session, trying
  // until `timeout` while the target comes up. `env` is the driver's
  // environment (the target's display and bus).
  static std::expected<WebDriverSession, std::string> open(int target_port, const std::map<std::string, std::string>& env,
                                                           std::chrono::milliseconds timeout);

  WebDriverSession(WebDriverSession&&) noexcept;
  WebDriverSession& operator=(WebDriverSession&&) noexcept;
  ~WebDriverSession();  // ends the session, then the driver

  // Runs `script` (a function body; `arguments` holds `args_json`, a JSON
  // array) in the page and answers its return value as JSON text.
  std::expected<std::string, std::string> execute(const std::string& script, const std::string& args_json = "[]");
  // The address of the page the session drives.
  std::expected<std::string, std::string> url();
  // What the driver wrote so far, for failure messages.
  std::string driver_output() const;

private:
  struct State;
  explicit WebDriverSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zorvel::testing
