#include "zorvel/webshell/early_start.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include "early_start_internal.h"

namespace zorvel::webshell {
namespace {

constexpr const char* kGtkGl = "GDK_GL";

// Main thread only.
bool gl_setting_ours = false;

// The warm-up display: initialised on its own thread, terminated there once
// the shell no longer needs the driver held.
struct Warmup {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;  // guarded by mutex
};

Warmup& warmup() {
  static Warmup* state = new Warmup();  // outlives a thread still holding it at exit
  return *state;
}

// Warm-up thread. The surfaceless platform needs no display connection and
// loads the same driver file the display's platform would (the drivers are
// one shared object under many names).
void hold_driver() {
  EGLDisplay display = EGL_NO_DISPLAY;
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (extensions != nullptr && g_strstr_len(extensions, -1, "EGL_MESA_platform_surfaceless") != nullptr) {
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  const bool initialised = display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE;
  Warmup& state = warmup();
  {
    std::unique_lock lock(state.mutex);
    state.released_cv.wait(lock, [&] { return state.released; });
  }
  if (initialised) eglTerminate(display);
  eglReleaseThread();
}

}  // namespace

void begin_early_start() {
  if (g_getenv(kGtkGl) == nullptr) {
    g_setenv(kGtkGl, "disable", FALSE);
    gl_setting_ours = true;
  }
  try {
    std::thread(hold_driver).detach();
  } catch (const std::system_error&) {
    // No thread to spare: WebKit loads the driver itself.
  }
}

namespace detail {

void end_display_environment() {
  if (!gl_setting_ours) return;
  g_unsetenv(kGtkGl);
  gl_setting_ours = false;
}

void release_graphics_warmup() {
  Warmup& state = warmup();
  {
    std::lock_guard lock(state.mutex);
    state.released = true;
  }
  state.released_cv.notify_all();
}

}  // namespace detail
}  // namespace zorvel::webshell
