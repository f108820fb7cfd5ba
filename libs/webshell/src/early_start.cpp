#include "zorvel/webshell/early_start.h"

#include <glib.h>

#include "early_start_internal.h"

namespace zorvel::webshell {
namespace {

constexpr const char* kGtkGl = "GDK_GL";

// Main thread only.
bool gl_setting_ours = false;

}  // namespace

void begin_early_start() {
  if (g_getenv(kGtkGl) != nullptr) return;
  g_setenv(kGtkGl, "disable", FALSE);
  gl_setting_ours = true;
}

namespace detail {

void end_display_environment() {
  if (!gl_setting_ours) return;
  g_unsetenv(kGtkGl);
  gl_setting_ours = false;
}

}  // namespace detail
}  // namespace zorvel::webshell
