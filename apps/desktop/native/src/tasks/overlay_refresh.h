#pragma once
// Keeping the HUD in step with the state it shows.

#include <memory>

namespace zorvel::desktop {

struct Native;

// Any thread. Schedules one idle callback on the GTK main loop that redraws
// the HUD when it exists and is visible.
void schedule_overlay_refresh(std::shared_ptr<Native> native);

}  // namespace zorvel::desktop
