#include "zorvel/webshell/early_start.h"

#include <gdk/gdk.h>
#include <glib.h>

#include "launch_environment.h"

namespace zorvel::webshell {
namespace {

constexpr const char* kGtkGl = "GDK_GL";

}  // namespace

const std::vector<std::string>& web_process_variables() { return detail::launch_variables(); }

void begin_early_start() {
  detail::begin_launch_environment();
  if (g_getenv(kGtkGl) != nullptr) return;
  // GDK reads its GL setting once, in its argument parsing; the display
  // opened later keeps it. Setting and taking it back here, with no other
  // thread yet, keeps the change away from threads and child processes.
  g_setenv(kGtkGl, "disable", FALSE);
  gdk_parse_args(nullptr, nullptr);
  g_unsetenv(kGtkGl);
}

}  // namespace zorvel::webshell
