#pragma once
// When the HUD exists, shows and stays current. The one panel lives in a slot
// of the GTK main thread; everything here runs on that thread unless it says
// otherwise.

#include <expected>
#include <memory>
#include <string_view>

#include "zorvel/base/error.h"

namespace zorvel::desktop {
struct Native;
}

namespace zorvel::desktop::overlay {

class Panel;

// Exactly "HIDDEN" hides the HUD and stops its refresh; any other mode builds
// the panel when needed, refreshes it, applies the stored options with
// `locked` and starts the 100 ms refresh. An unlocked HUD smaller than
// 240 × 100 opens at least 380 × 180, announced with "preferences-updated".
// Errors: those of `Panel::create`; the next call tries again.
std::expected<void, base::Error> show(std::string_view mode, std::shared_ptr<Native> native, bool locked);

// The one-shot refresh after an event: updates a visible HUD.
void refresh_overlay(Native& native);

// Any thread: hides the HUD from the GTK main loop (sign-out).
void hide_from_any_thread(std::shared_ptr<Native> native);

// The panel of this thread, none before the first successful `show`.
Panel* current_panel();

}  // namespace zorvel::desktop::overlay
