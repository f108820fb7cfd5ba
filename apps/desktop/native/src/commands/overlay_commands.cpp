#include "commands/overlay_commands.h"

// These bodies come with the overlay's commands.

namespace zorvel::desktop::overlay_commands {

CommandResult overlay(Native&, const std::string&, bool, const std::optional<OverlayOptions>&) {
  return not_implemented();
}
CommandResult overlay_snapshot(Native&) { return not_implemented(); }
CommandResult overlay_position(Native&, std::int32_t, std::int32_t) { return not_implemented(); }
CommandResult overlay_dimensions(Native&, double, double) { return not_implemented(); }
CommandResult overlay_content_height(Native&, double) { return not_implemented(); }

}  // namespace zorvel::desktop::overlay_commands
