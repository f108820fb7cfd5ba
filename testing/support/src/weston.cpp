#include "zorvel/testing/weston.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <utility>

namespace zorvel::testing {

std::optional<WestonCompositor> WestonCompositor::start(int width, int height) {
  const std::string dir = make_temp_dir("zorvel-weston");
  if (dir.empty()) return std::nullopt;
  ::chmod(dir.c_str(), 0700);
  const std::string socket = dir + "/wayland-test";
  Process::Options options;
  options.capture_stdout = false;
  auto server = Process::start({"env", "-i", "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + dir, "weston",
                                "--backend=headless-backend.so", "--use-pixman", "--no-config", "--idle-time=0",
                                "--socket=wayland-test", "--width=" + std::to_string(width),
                                "--height=" + std::to_string(height)},
                               options);
  std::error_code error;
  if (!server || !eventually([&] { return std::filesystem::is_socket(socket, error); }, std::chrono::seconds(15))) {
    server.reset();
    std::filesystem::remove_all(dir, error);
    return std::nullopt;
  }
  return WestonCompositor(std::move(*server), dir, socket);
}

WestonCompositor::WestonCompositor(WestonCompositor&& other) noexcept { *this = std::move(other); }

WestonCompositor& WestonCompositor::operator=(WestonCompositor&& other) noexcept {
  if (this != &other) {
    std::swap(server_, other.server_);
    std::swap(runtime_dir_, other.runtime_dir_);
    std::swap(socket_, other.socket_);
  }
  return *this;
}

WestonCompositor::~WestonCompositor() {
  server_.reset();
  std::error_code error;
  if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, error);
}

std::string without_seatless_gtk_noise(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.find("gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed") != std::string::npos) {
      continue;
    }
    out += line + '\n';
  }
  return out;
}

}  // namespace zorvel::testing
