#include "tasks/overlay_refresh.h"

#include <glib.h>

#include "overlay/visibility.h"

namespace zorvel::desktop {

void schedule_overlay_refresh(std::shared_ptr<Native> native) {
  if (!native) return;
  auto* held = new std::shared_ptr<Native>(std::move(native));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        overlay::refresh_overlay(**static_cast<std::shared_ptr<Native>*>(data));
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Native>*>(data); });
}

}  // namespace zorvel::desktop
