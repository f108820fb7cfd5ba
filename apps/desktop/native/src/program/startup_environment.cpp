#include "program/startup_environment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace zorvel::desktop {
namespace {

class ProcessEnvironment final : public Environment {
public:
  std::optional<std::string> get(const char* name) const override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
  void set(const char* name, const std::string& value) override { ::setenv(name, value.c_str(), 1); }
  bool path_exists(const char* path) const override {
    struct stat info {};
    return ::stat(path, &info) == 0;
  }
};

}  // namespace

Environment& process_environment() {
  static ProcessEnvironment env;
  return env;
}

void fix_gdk_backend(Environment& env) {
  if (auto forced = env.get("ZORVEL_GDK_BACKEND")) {
    env.set("GDK_BACKEND", *forced);
    return;
  }
  if (!env.get("WAYLAND_DISPLAY")) return;
  // An AppImage carries its own GTK whose default backend order is wrong on Wayland.
  if (env.get("APPIMAGE") || !env.get("GDK_BACKEND")) env.set("GDK_BACKEND", "wayland,x11");
}

void fix_dmabuf_renderer(Environment& env) {
  if (env.path_exists("/sys/module/nvidia") && !env.get("WEBKIT_DISABLE_DMABUF_RENDERER")) {
    env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  }
}

bool has_overlay_smoke_switch(std::span<char* const> args) {
  for (const char* arg : args) {
    if (arg != nullptr && std::strcmp(arg, "--overlay-smoke") == 0) return true;
  }
  return false;
}

}  // namespace zorvel::desktop
