#pragma once
// Test runs of the real program: a WebDriver session on the main window's
// page, and native events sent to it on request. Only builds that are not
// release builds have it, and only a start with "--automation" turns it on.

#include <span>
#include <string>
#include <vector>

#include "zorvel/webshell/app.h"

namespace zorvel::desktop::automation {

inline constexpr const char* kSwitch = "--automation";
// A second start with "--automation-emit <event> <payload JSON>" hands the
// event to the running instance, which emits it as the native side would.
inline constexpr const char* kEmitSwitch = "--automation-emit";

// Whether this build has the automation mode.
bool available();

// Whether the arguments (program first) ask for automation and the build has it.
bool requested(std::span<const std::string> args);

// GTK thread, in the running instance: serves an emit request of a second
// start when this instance runs automated. False when `argv` is none.
bool handle_second_start(webshell::App& app, const std::vector<std::string>& argv);

}  // namespace zorvel::desktop::automation
