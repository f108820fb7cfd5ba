// Process entry of the desktop client.
#include <cstdio>
#include <span>

#include "overlay/smoke.h"
#include "startup_environment.h"

int main(int argc, char** argv) {
  using namespace zorvel::desktop;
  auto& env = process_environment();
  fix_gdk_backend(env);
  if (has_overlay_smoke_switch(std::span<char* const>(argv, static_cast<size_t>(argc)))) {
    return overlay::smoke(argc, argv);
  }
  fix_dmabuf_renderer(env);
  std::fputs("Zorvel runtime could not start: the window shell is not built yet\n", stderr);
  return 101;
}
