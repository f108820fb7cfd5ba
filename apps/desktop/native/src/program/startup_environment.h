#pragma once
// Environment fix-ups made at process start, before any GTK or WebKit code runs.

#include <optional>
#include <span>
#include <string>

namespace zorvel::desktop {

// What the fix-ups read and write; the process environment in the program, a table in tests.
class Environment {
public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const char* name) const = 0;
  virtual void set(const char* name, const std::string& value) = 0;
  // True when the path's metadata can be read; any error counts as absent.
  virtual bool path_exists(const char* path) const = 0;
};

// The real process environment. Only to be changed while no other thread exists.
Environment& process_environment();

// Chooses the GDK backend: ZORVEL_GDK_BACKEND wins; on Wayland prefer "wayland,x11".
void fix_gdk_backend(Environment& env);

// Under the NVIDIA driver WebKit's DMA-BUF renderer shows blank pages.
void fix_dmabuf_renderer(Environment& env);

// True when an argument, the program path included, is exactly "--overlay-smoke".
bool has_overlay_smoke_switch(std::span<char* const> args);

}  // namespace zorvel::desktop
