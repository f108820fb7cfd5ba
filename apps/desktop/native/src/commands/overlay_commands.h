#pragma once
// The HUD's commands. GTK thread: the HUD window lives there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_result.h"
#include "state/overlay_options.h"

namespace zorvel::desktop {

struct Native;

namespace overlay_commands {

// Stores the options (with `locked`), then shows or hides the HUD. Options a
// later `save_preferences` would refuse are refused here: "invalid_preferences",
// nothing changes. Errors of the HUD: "overlay_unavailable", "overlay_compositor_limited".
CommandResult overlay(std::shared_ptr<Native> native, const std::string& mode, bool locked,
                      const std::optional<OverlayOptions>& options);
// Everything the HUD shows, for the page's own HUD rendering.
CommandResult overlay_snapshot(Native& native);
// Stores the HUD's top-left corner, kept on some monitor, then writes the
// file off the GTK thread and announces the record. Error "config_unavailable".
InlineReply overlay_position(std::shared_ptr<Native> native, std::int32_t x, std::int32_t y);
// Stores the size, clamped, unless the HUD is locked; announces, writes nothing.
CommandResult overlay_dimensions(Native& native, double width, double height);
// Only checks the number: "invalid_preferences" when it is not finite.
CommandResult overlay_content_height(Native& native, double height);

}  // namespace overlay_commands
}  // namespace zorvel::desktop
