#pragma once
// The HUD window's pointer handlers: a press on an unlocked HUD starts a move
// or a corner resize, motion moves or resizes the window and keeps the new
// geometry in the preferences, a release saves them once and announces them.
// GTK main thread.

#include <gtk/gtk.h>

#include <memory>

namespace zorvel::desktop {
struct Native;
}

namespace zorvel::desktop::overlay {

// Connects the three handlers to `window`; the drag state lives as long as it.
void connect_drag_handlers(GtkWindow* window, std::shared_ptr<Native> native, bool layer_shell);

// Writes the preferences file off the GTK thread, then emits
// "preferences-updated" with the whole record. Needs the runtime. Any thread.
void save_and_announce(std::shared_ptr<Native> native);

}  // namespace zorvel::desktop::overlay
