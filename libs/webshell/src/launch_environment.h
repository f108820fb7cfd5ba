#pragma once
// What WebKit reads from the environment when it makes the web context and
// launches a web process. Set once at process start, before any thread
// exists, since changing the environment later races every thread that reads
// it; programs the shell opens for the user (a browser) are started without
// it. A value the user set is left alone.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zorvel::webshell::detail {

// The render node WebKit is told to use: the first "renderD*" of the
// entries of /dev/dri (what WebKit itself falls back to), or "/dev/null"
// when the machine has none. Pure.
std::string render_device_among(std::vector<std::string> dri_entries);

// What to set: (name, value) pairs, given the environment as `get` reads it
// and the entries of /dev/dri, which `dri` lists only when a node is wanted.
std::vector<std::pair<std::string, std::string>> launch_settings(
    const std::function<const char*(const char*)>& get, const std::function<std::vector<std::string>()>& dri);

// Applies launch_settings to the process environment. Main thread, before any
// other thread exists; later calls do nothing.
void begin_launch_environment();

// The names begin_launch_environment set (not those the user had set).
const std::vector<std::string>& launch_variables();

}  // namespace zorvel::webshell::detail
