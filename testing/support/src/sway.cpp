#include "zorvel/testing/sway.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace zorvel::testing {
namespace {

constexpr uid_t nobody = 65534;

std::string find_socket(const std::string& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket(error)) return entry.path();
  }
  return {};
}

void remove_tree(const std::string& dir) {
  std::error_code error;
  std::filesystem::remove_all(dir, error);
}

}  // namespace

std::optional<SwayCompositor> SwayCompositor::start(int width, int height, const std::string& background,
                                                    int outputs) {
  const std::string dir = make_temp_dir("zorvel-sway");
  if (dir.empty()) return std::nullopt;
  if (::chown(dir.c_str(), nobody, nobody) != 0 || ::chmod(dir.c_str(), 0700) != 0) {
    remove_tree(dir);
    return std::nullopt;
  }
  const std::string config = dir + "/config";
  {
    std::ofstream out(config);
    for (int i = 0; i < outputs; ++i) {
      out << "output HEADLESS-" << i + 1 << " resolution " << width << "x" << height << " position " << i * width
          << " 0 bg " << background << " solid_color\n";
    }
  }
  ::chmod(config.c_str(), 0644);

  Process::Options options;
  options.capture_stdout = false;
  // sway gets a clean environment: nothing of the test's display or bus may leak in.
  auto server = Process::start({"env", "-i", "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + dir, "WLR_BACKENDS=headless",
                                "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                                "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs), "setpriv", "--reuid=65534",
                                "--regid=65534", "--clear-groups", "sway", "-c", config},
                               options);
  if (!server) {
    remove_tree(dir);
    return std::nullopt;
  }
  std::string socket;
  const bool ready = eventually(
      [&] {
        if (socket.empty()) socket = find_socket(dir);
        // The output is ready once a screenshot of it can be taken.
        return !socket.empty() &&
               run_capture({"grim", "-t", "ppm", "-"}, std::chrono::seconds(5), {{"WAYLAND_DISPLAY", socket}})
                   .has_value();
      },
      std::chrono::seconds(15), std::chrono::milliseconds(100));
  if (!ready) {
    server.reset();
    remove_tree(dir);
    return std::nullopt;
  }
  return SwayCompositor(std::move(*server), dir, socket);
}

SwayCompositor::SwayCompositor(SwayCompositor&& other) noexcept { *this = std::move(other); }

SwayCompositor& SwayCompositor::operator=(SwayCompositor&& other) noexcept {
  if (this != &other) {
    std::swap(server_, other.server_);
    std::swap(runtime_dir_, other.runtime_dir_);
    std::swap(socket_, other.socket_);
  }
  return *this;
}

SwayCompositor::~SwayCompositor() {
  server_.reset();
  if (!runtime_dir_.empty()) remove_tree(runtime_dir_);
}

std::optional<Screenshot> SwayCompositor::capture() const {
  auto ppm = run_capture({"grim", "-t", "ppm", "-"}, std::chrono::seconds(20), {{"WAYLAND_DISPLAY", socket_}});
  if (!ppm) return std::nullopt;
  return parse_ppm(*ppm);
}

}  // namespace zorvel::testing
