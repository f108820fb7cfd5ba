#include "overlay/smoke.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace zorvel::desktop::overlay {

int smoke(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("overlay_unavailable\n", stderr);
    return 1;
  }
  // The HUD panel is not part of this build yet: nothing can be shown.
  std::fputs("overlay_unavailable\n", stderr);
  return 1;
}

}  // namespace zorvel::desktop::overlay
