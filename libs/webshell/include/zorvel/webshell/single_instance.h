#pragma once
// One instance per user session, on the GtkApplication's name on the session
// D-Bus. Register it first.

#include <functional>
#include <string>
#include <vector>

#include "zorvel/webshell/plugin.h"

namespace zorvel::webshell {

class SingleInstance final : public Plugin {
public:
  // Called in the running instance, on the GTK thread and only after the
  // setup hook returned, with a second start's arguments (program first) and
  // working directory ("" when it sent none).
  using Callback = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

  explicit SingleInstance(Callback callback);

  std::string_view name() const override { return "single-instance"; }
  // Registers the app on the session bus. When another instance holds the
  // name, hands this process's arguments and working directory to it and
  // ends the process with status 0 (1 when the hand-over failed). Without a
  // session bus every instance is primary.
  std::expected<void, std::string> initialise(App& app, std::string_view settings_json) override;

  void handle_command_line(App& app, std::vector<std::string> argv, std::string cwd);

private:
  Callback callback_;
};

}  // namespace zorvel::webshell
