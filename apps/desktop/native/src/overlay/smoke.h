#pragma once

namespace zorvel::desktop::overlay {

// The stand-alone overlay self-test of "--overlay-smoke": shows the HUD with
// sample content for 8 s, prints one status line and returns the exit status.
// Runs on the main thread before anything else of the program starts.
int smoke(int argc, char** argv);

}  // namespace zorvel::desktop::overlay
