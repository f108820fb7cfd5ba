#pragma once
// A headless sway compositor (wlroots, with the layer shell) for one test.
// sway refuses to run as root, so it runs as nobody in a runtime dir it owns.

#include <optional>
#include <string>

#include "zorvel/testing/process.h"

namespace zorvel::testing {

class SwayCompositor {
public:
  // Starts sway with `outputs` outputs of the given size side by side from
  // (0, 0), named HEADLESS-1, HEADLESS-2…, painted `background` ("#rrggbb").
  static std::optional<SwayCompositor> start(int width = 1280, int height = 800,
                                             const std::string& background = "#000000", int outputs = 1);

  SwayCompositor(SwayCompositor&& other) noexcept;
  SwayCompositor& operator=(SwayCompositor&& other) noexcept;
  ~SwayCompositor();

  // Absolute path of the Wayland socket: the value clients take as WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }
  // A screenshot of the whole layout.
  std::optional<Screenshot> capture() const;

private:
  SwayCompositor(Process server, std::string runtime_dir, std::string socket)
      : server_(std::move(server)), runtime_dir_(std::move(runtime_dir)), socket_(std::move(socket)) {}
  std::optional<Process> server_;
  std::string runtime_dir_;
  std::string socket_;
};

}  // namespace zorvel::testing
