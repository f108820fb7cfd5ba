#pragma once
// What WebKit reads from the environment when it makes the web context and
// launches the web process: set for that moment and taken back once WebKit
// has read it, so nothing else the program starts (the browser of a
// sign-in) inherits it. A value the user set is left alone.

#include <string>
#include <vector>

namespace zorvel::webshell::detail {

// The render node WebKit is told to use: the first "renderD*" of the
// entries of /dev/dri (what WebKit itself falls back to), or "/dev/null"
// when the machine has none. Pure.
std::string render_device_among(std::vector<std::string> dri_entries);

// Main thread, before the web context is made.
void begin_launch_environment();

// Main thread, once the first page load has launched the web process; later
// calls do nothing.
void end_launch_environment();

}  // namespace zorvel::webshell::detail
