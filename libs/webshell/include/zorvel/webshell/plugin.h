#pragma once
// A shell plugin. Plugins start in registration order while the app is built.

#include <expected>
#include <string>
#include <string_view>

#include "zorvel/webshell/invocation.h"

namespace zorvel::webshell {

class App;
struct RunEvent;

class Plugin {
public:
  virtual ~Plugin() = default;

  // The key of the plugin's settings in the context, and the group of its
  // shell commands ("plugin:<name>|<command>").
  virtual std::string_view name() const = 0;

  // While the app is built, on the GTK thread, before any window exists.
  // `settings_json` is the plugin's settings text, "null" when there are none.
  // An error fails the build.
  virtual std::expected<void, std::string> initialise(App& app, std::string_view settings_json) = 0;

  // The loop runs and the context's windows exist; before the setup hook.
  virtual void on_ready(App&) {}

  // Ready (after the setup hook) and exit events, after the app's own callback.
  virtual void on_run_event(App&, const RunEvent&) {}

  // A shell command of this plugin's group that passed the grant check, on
  // the GTK thread. Returns false when the plugin has no such command.
  virtual bool on_command(App&, std::string_view /*command*/, Invocation& /*invocation*/) { return false; }
};

}  // namespace zorvel::webshell
