#pragma once
// Keeping the HUD in step with the state it shows.

#include <memory>

namespace zorvel::desktop {

struct Native;

// Any thread. Schedules one idle callback on the GTK main loop that redraws
// the HUD when it exists and is visible.
void schedule_overlay_refresh(std::shared_ptr<Native> native);

// Any thread. Hides the HUD on the GTK main loop and stops its refresh, as
// the mode "HIDDEN" does, without touching the preferences; nothing when no
// HUD exists. Does not wait for it.
void hide_overlay(std::shared_ptr<Native> native);

}  // namespace zorvel::desktop
