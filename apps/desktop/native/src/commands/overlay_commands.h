#pragma once
// The HUD's commands. GTK thread: the HUD window lives there.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_result.h"
#include "state/overlay_options.h"

namespace zorvel::desktop {

struct Native;

namespace overlay_commands {

CommandResult overlay(Native& native, const std::string& mode, bool locked, const std::optional<OverlayOptions>& options);
CommandResult overlay_snapshot(Native& native);
CommandResult overlay_position(Native& native, std::int32_t x, std::int32_t y);
CommandResult overlay_dimensions(Native& native, double width, double height);
CommandResult overlay_content_height(Native& native, double height);

}  // namespace overlay_commands
}  // namespace zorvel::desktop
