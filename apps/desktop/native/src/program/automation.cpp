#include "program/automation.h"

#include <algorithm>
#include <cstdio>

namespace zorvel::desktop::automation {

bool available() {
#ifdef ZORVEL_RELEASE_BUILD
  return false;
#else
  return true;
#endif
}

bool requested(std::span<const std::string> args) {
  if (!available() || args.size() < 2) return false;
  return std::find(args.begin() + 1, args.end(), kSwitch) != args.end();
}

bool handle_second_start(webshell::App& app, const std::vector<std::string>& argv) {
  const auto at = std::find(argv.begin(), argv.end(), kEmitSwitch);
  if (at == argv.end()) return false;
  // Only an automated instance takes events from outside.
  if (!requested(app.args())) {
    std::fputs("[automation] an emit request reached an instance that is not automated; ignored\n", stderr);
    return true;
  }
  if (argv.end() - at < 3) {
    std::fputs("[automation] an emit request needs an event name and a JSON payload\n", stderr);
    return true;
  }
  app.emit(*(at + 1), *(at + 2));
  return true;
}

}  // namespace zorvel::desktop::automation
