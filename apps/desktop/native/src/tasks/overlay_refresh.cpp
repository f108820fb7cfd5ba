#include "tasks/overlay_refresh.h"

#include <glib.h>

namespace zorvel::desktop {
namespace {

// The HUD window comes with the overlay's visibility and content; until it
// exists there is nothing to redraw.
void refresh_overlay(Native&) {}
void hide_overlay_now(Native&) {}

}  // namespace

void schedule_overlay_refresh(std::shared_ptr<Native> native) {
  if (!native) return;
  auto* held = new std::shared_ptr<Native>(std::move(native));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        refresh_overlay(**static_cast<std::shared_ptr<Native>*>(data));
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Native>*>(data); });
}

void hide_overlay(std::shared_ptr<Native> native) {
  if (!native) return;
  auto* held = new std::shared_ptr<Native>(std::move(native));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        hide_overlay_now(**static_cast<std::shared_ptr<Native>*>(data));
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Native>*>(data); });
}

}  // namespace zorvel::desktop
