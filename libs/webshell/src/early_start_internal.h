#pragma once
// The shell's side of `begin_early_start`. Main thread.

namespace zorvel::webshell::detail {

// Takes back the GTK setting made for the display opening; GTK has read it.
void end_display_environment();

// Lets the warm-up thread let go of the GL driver: WebKit holds it now.
// Harmless when no warm-up was begun.
void release_graphics_warmup();

}  // namespace zorvel::webshell::detail
