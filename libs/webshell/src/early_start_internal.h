#pragma once
// The shell's side of `begin_early_start`. Main thread.

namespace zorvel::webshell::detail {

// Takes back the GTK setting made for the display opening; GTK has read it.
void end_display_environment();

}  // namespace zorvel::webshell::detail
