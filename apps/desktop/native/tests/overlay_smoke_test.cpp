// The real program's "--overlay-smoke" under each kind of display: its status
// line, its exit status, a clean standard error, and the HUD on screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "zorvel/testing/process.h"
#include "zorvel/testing/sway.h"
#include "zorvel/testing/weston.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;
using zorvel::testing::Rgb;
using zorvel::testing::Screenshot;

// The default HUD: 380 × 260 at (24, 24), background #10181e at alpha 0.92.
constexpr int hud_x = 24, hud_y = 24, hud_width = 380, hud_height = 260;
constexpr Rgb hud_background{0x10, 0x18, 0x1e};
constexpr double hud_alpha = 0.92;

const std::string x11_line = "overlay_mapped=true backend=X11 wayland=false session_wayland=false size=(380, 260)\n";
const std::string layer_line =
    "overlay_mapped=true backend=Wayland · layer-shell wayland=true session_wayland=true size=(380, 260)\n";

struct SmokeRun {
  int status = -1;
  std::string out;
  std::string err;
  std::optional<Screenshot> shot;
  bool running_at_shot = false;
  std::chrono::steady_clock::duration lasted{};
};

std::map<std::string, std::string> locale_env(const std::string& locale) {
  if (locale.empty()) return {};
  return {{"LANG", locale}, {"LC_ALL", locale}};
}

// Something other than the desktop in the empty lower part of where the HUD goes.
bool hud_drawn(const Screenshot& shot) {
  if (shot.width < hud_x + hud_width + 40 || shot.height < hud_y + hud_height + 40) return false;
  const Rgb desktop = shot.at(hud_x + hud_width + 30, hud_y + hud_height + 30);
  const Rgb inside = shot.at(hud_x + hud_width / 2, hud_y + hud_height - 40);
  return inside.r != desktop.r || inside.g != desktop.g || inside.b != desktop.b;
}

// Starts the self-test, screenshots the HUD once it is drawn (well before its
// 8 s are up), then waits for the end.
SmokeRun run_smoke(std::map<std::string, std::string> env, std::vector<std::string> unset,
                   const std::function<std::optional<Screenshot>()>& capture) {
  Process::Options options;
  options.env = std::move(env);
  options.env["NO_AT_BRIDGE"] = "1";
  options.unset = std::move(unset);
  options.unset.push_back("ZORVEL_GDK_BACKEND");
  SmokeRun run;
  const auto started = std::chrono::steady_clock::now();
  auto process = Process::start({ZORVEL_PROGRAM, "--overlay-smoke"}, options);
  if (!process) return run;
  if (capture) {
    // The HUD stays up for 8 s; a loaded machine may take most of that to draw it.
    std::this_thread::sleep_for(500ms);
    zorvel::testing::eventually(
        [&] {
          run.shot = capture();
          return run.shot && hud_drawn(*run.shot);
        },
        7s, 200ms);
    run.running_at_shot = !process->wait(0ms).has_value();
  }
  run.status = process->wait(30s).value_or(-1);
  run.lasted = std::chrono::steady_clock::now() - started;
  run.out = process->stdout_text();
  run.err = process->stderr_text();
  return run;
}

::testing::AssertionResult near(Rgb actual, Rgb expected, int tolerance = 3) {
  if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "rgb(" << actual.r << ", " << actual.g << ", " << actual.b
                                       << ") instead of about rgb(" << expected.r << ", " << expected.g << ", "
                                       << expected.b << ")";
}

Rgb over(Rgb top, double alpha, Rgb below) {
  const auto mix = [&](int t, int b) { return static_cast<int>(std::lround(t * alpha + b * (1 - alpha))); };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b)};
}

// The HUD's background fills its empty lower part; outside it the desktop shows.
void expect_hud_on_screen(const Screenshot& shot) {
  ASSERT_GE(shot.width, hud_x + hud_width + 40);
  ASSERT_GE(shot.height, hud_y + hud_height + 40);
  const Rgb desktop = shot.at(hud_x + hud_width + 30, hud_y + hud_height + 30);
  const Rgb expected = over(hud_background, hud_alpha, desktop);
  const std::pair<int, int> inside[] = {{hud_x + 5, hud_y + 150},
                                        {hud_x + hud_width / 2, hud_y + hud_height - 40},
                                        {hud_x + hud_width - 5, hud_y + 200}};
  for (const auto& [x, y] : inside) EXPECT_TRUE(near(shot.at(x, y), expected)) << "at " << x << "," << y;
  const std::pair<int, int> outside[] = {{hud_x - 4, hud_y + 150}, {hud_x + 150, hud_y - 4}, {hud_x + hud_width + 4, hud_y + 150}};
  for (const auto& [x, y] : outside) EXPECT_TRUE(near(shot.at(x, y), desktop, 0)) << "at " << x << "," << y;
}

class OverlaySmokeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OverlaySmokeTest, OnAnXServer) {
  auto display = zorvel::testing::XDisplay::start();
  ASSERT_TRUE(display) << "Xvfb did not start";
  auto env = locale_env(GetParam());
  env["DISPLAY"] = display->name();
  env["GDK_BACKEND"] = "x11";
  const SmokeRun run = run_smoke(env, {"WAYLAND_DISPLAY"}, [&] { return zorvel::testing::capture_screen(display->name()); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, x11_line);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.running_at_shot) << "the HUD is on screen for 8 s";
  EXPECT_GE(run.lasted, 8s);
  ASSERT_TRUE(run.shot) << "no screenshot";
  expect_hud_on_screen(*run.shot);
}

TEST_P(OverlaySmokeTest, OnAWaylandCompositorWithLayerShell) {
  // A grey desktop, so that the HUD's translucency shows in the blend.
  auto sway = zorvel::testing::SwayCompositor::start(1280, 800, "#5a5a5a");
  ASSERT_TRUE(sway) << "sway did not start";
  const std::string runtime = zorvel::testing::make_temp_dir("zorvel-client-runtime");
  ASSERT_FALSE(runtime.empty());
  auto env = locale_env(GetParam());
  env["WAYLAND_DISPLAY"] = sway->socket();
  env["XDG_RUNTIME_DIR"] = runtime;
  // No DISPLAY and no GDK_BACKEND: the program's own start-up picks Wayland.
  const SmokeRun run = run_smoke(env, {"DISPLAY", "GDK_BACKEND"}, [&] { return sway->capture(); });
  zorvel::testing::run_capture({"rm", "-rf", runtime});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, layer_line);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.running_at_shot) << "the HUD is on screen for 8 s";
  EXPECT_GE(run.lasted, 8s);
  ASSERT_TRUE(run.shot) << "no screenshot";
  expect_hud_on_screen(*run.shot);
}

INSTANTIATE_TEST_SUITE_P(Locales, OverlaySmokeTest, ::testing::Values("", "fr_FR.UTF-8"),
                         [](const auto& info) { return info.param.empty() ? std::string("Default") : std::string("French"); });

// A Wayland desktop without the layer shell: the HUD falls back to the X server
// named by DISPLAY, and without one it is unavailable. Either way no warning of
// the layer-shell library reaches standard error.
TEST(OverlaySmokeWithoutLayerShell, FallsBackToTheXServerOrReportsTheLimitedCompositor) {
  auto weston = zorvel::testing::WestonCompositor::start();
  ASSERT_TRUE(weston) << "weston did not start";
  auto display = zorvel::testing::XDisplay::start();
  ASSERT_TRUE(display) << "Xvfb did not start";
  const std::string runtime = zorvel::testing::make_temp_dir("zorvel-client-runtime");
  struct Case {
    const char* name;
    std::optional<std::string> display;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"an X server", display->name(), 0,
       "overlay_mapped=true backend=XWayland wayland=false session_wayland=true size=(380, 260)\n", ""},
      {"DISPLAY unset", std::nullopt, 1, "", "overlay_compositor_limited\n"},
      {"DISPLAY empty", "", 1, "", "overlay_compositor_limited\n"},
      {"DISPLAY naming no server", ":4999", 1, "", "overlay_compositor_limited\n"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env{{"WAYLAND_DISPLAY", weston->socket()}, {"XDG_RUNTIME_DIR", runtime}};
    std::vector<std::string> unset{"GDK_BACKEND"};
    if (c.display) {
      env["DISPLAY"] = *c.display;
    } else {
      unset.push_back("DISPLAY");
    }
    std::function<std::optional<Screenshot>()> capture;
    if (c.status == 0) capture = [&] { return zorvel::testing::capture_screen(display->name()); };
    const SmokeRun run = run_smoke(env, unset, capture);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(zorvel::testing::without_seatless_gtk_noise(run.err), c.err) << c.name << ":\n" << run.err;
    if (c.status == 0) {
      EXPECT_TRUE(run.running_at_shot) << c.name;
      EXPECT_GE(run.lasted, 8s) << c.name;
      ASSERT_TRUE(run.shot) << c.name;
      expect_hud_on_screen(*run.shot);
    }
  }
  zorvel::testing::run_capture({"rm", "-rf", runtime});
}

TEST(OverlaySmokeWithoutDisplay, FailsWithOverlayUnavailable) {
  const std::string runtime = zorvel::testing::make_temp_dir("zorvel-client-runtime");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"nothing at all", {}},
      {"forced X11", {{"GDK_BACKEND", "x11"}}},
      {"a Wayland socket that does not exist",
       {{"WAYLAND_DISPLAY", runtime + "/wayland-none"}, {"XDG_RUNTIME_DIR", runtime}}},
      {"an X display that does not exist", {{"DISPLAY", ":4999"}, {"GDK_BACKEND", "x11"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> unset{"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"};
    std::erase_if(unset, [&](const std::string& name) { return c.env.contains(name); });
    const SmokeRun run = run_smoke(c.env, unset, nullptr);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "overlay_unavailable\n") << c.name;
  }
  zorvel::testing::run_capture({"rm", "-rf", runtime});
}

}  // namespace
}  // namespace zorvel::desktop
