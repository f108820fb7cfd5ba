#pragma once

#include <string>
#include <string_view>

namespace zorvel::desktop::overlay {

// The stand-alone overlay self-test of "--overlay-smoke": shows the HUD with
// sample content for 8 s, prints one status line and returns the exit status.
// Runs on the main thread before anything else of the program starts.
int smoke(int argc, char** argv);

// What the self-test reports when its timer fires.
struct SmokeStatus {
  bool mapped = false;
  std::string_view backend;
  bool layer_shell = false;
  bool session_wayland = false;
  int width = 0;
  int height = 0;
};

// "overlay_mapped=… backend=… wayland=… session_wayland=… size=(w, h)" and a newline.
std::string status_line(const SmokeStatus& status);

}  // namespace zorvel::desktop::overlay
