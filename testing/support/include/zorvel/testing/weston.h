#pragma once
// A headless weston compositor for one test: a Wayland desktop without the
// layer shell. Its headless backend offers no seat, so GTK clients print one
// critical about the missing keyboard at start-up (`seatless_gtk_noise`).

#include <optional>
#include <string>

#include "zorvel/testing/process.h"

namespace zorvel::testing {

class WestonCompositor {
public:
  static std::optional<WestonCompositor> start(int width = 1280, int height = 800);

  WestonCompositor(WestonCompositor&& other) noexcept;
  WestonCompositor& operator=(WestonCompositor&& other) noexcept;
  ~WestonCompositor();

  // Absolute path of the Wayland socket: the value clients take as WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }

private:
  WestonCompositor(Process server, std::string runtime_dir, std::string socket)
      : server_(std::move(server)), runtime_dir_(std::move(runtime_dir)), socket_(std::move(socket)) {}
  std::optional<Process> server_;
  std::string runtime_dir_;
  std::string socket_;
};

// `text` without the lines GTK writes when the compositor has no seat.
std::string without_seatless_gtk_noise(const std::string& text);

}  // namespace zorvel::testing
