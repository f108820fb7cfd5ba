#include "program/window_restore.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvel::desktop {
namespace {

using webshell::PhysicalPosition;
using webshell::PhysicalSize;

const MonitorRect kFullHd{0, 0, 1920, 1080};
const MonitorRect kRightOfIt{1920, 0, 1280, 1024};

TEST(WindowRestore, Rules) {
  struct Case {
    const char* what;
    WindowGeometry saved;
    std::vector<MonitorRect> monitors;
    RestorePlan plan;
  };
  const Case cases[] = {
      {"small sizes grow to the minimum", {100, 100, 500, 400, false}, {kFullHd},
       {PhysicalSize{720, 540}, PhysicalPosition{100, 100}, false}},
      {"20 pixels inside is too little", {1900, 100, 720, 600, false}, {kFullHd},
       {PhysicalSize{720, 600}, std::nullopt, false}},
      {"64 pixels inside is enough", {1856, 1016, 720, 600, false}, {kFullHd},
       {PhysicalSize{720, 600}, PhysicalPosition{1856, 1016}, false}},
      {"63 pixels down is not", {100, 1017, 720, 600, false}, {kFullHd}, {PhysicalSize{720, 600}, std::nullopt, false}},
      {"left of the monitor by all but 64", {-656, 0, 720, 600, false}, {kFullHd},
       {PhysicalSize{720, 600}, PhysicalPosition{-656, 0}, false}},
      {"the second monitor disconnected", {2100, 50, 1000, 800, false}, {kFullHd},
       {PhysicalSize{1000, 800}, std::nullopt, false}},
      {"on the second monitor", {2100, 50, 1000, 800, false}, {kFullHd, kRightOfIt},
       {PhysicalSize{1000, 800}, PhysicalPosition{2100, 50}, false}},
      {"no monitor at all", {100, 100, 900, 700, false}, {}, {PhysicalSize{900, 700}, std::nullopt, false}},
      {"maximised comes last", {100, 100, 900, 700, true}, {kFullHd},
       {PhysicalSize{900, 700}, PhysicalPosition{100, 100}, true}},
      {"maximised off-screen is centred first", {5000, 5000, 900, 700, true}, {kFullHd},
       {PhysicalSize{900, 700}, std::nullopt, true}},
      {"extreme values do not overflow", {2147483647, -2147483648, 4294967295u, 4294967295u, false}, {kFullHd},
       {PhysicalSize{2147483647, 2147483647}, std::nullopt, false}},
      {"a huge window over the monitor", {-2147483648, -2147483648, 4294967295u, 4294967295u, false}, {kFullHd},
       {PhysicalSize{2147483647, 2147483647}, PhysicalPosition{-2147483648, -2147483648}, false}},
  };
  for (const auto& c : cases) {
    const RestorePlan plan = plan_window_restore(c.saved, c.monitors);
    EXPECT_EQ(plan.size, c.plan.size) << c.what;
    EXPECT_EQ(plan.position, c.plan.position) << c.what;
    EXPECT_EQ(plan.maximize, c.plan.maximize) << c.what;
  }
}

TEST(WindowRestore, FitIntoTheWorkArea) {
  const MonitorRect laptop{0, 0, 1366, 768};
  const MonitorRect below_a_panel{0, 32, 1280, 768};  // a top panel of 32
  const MonitorRect tiny{0, 0, 640, 480};
  struct Case {
    const char* what;
    WindowPlacement placement;
    MonitorRect area;
    WindowPlacement fitted;
  };
  const Case cases[] = {
      {"the first window on a laptop", {{0, 0}, {1280, 850}}, laptop, {{0, 0}, {1280, 768}}},
      {"inside already", {{40, 30}, {900, 700}}, laptop, {{40, 30}, {900, 700}}},
      {"moved up to show its bottom", {{100, 300}, {900, 700}}, laptop, {{100, 68}, {900, 700}}},
      {"moved left to show its right side", {{1000, 0}, {900, 700}}, laptop, {{466, 0}, {900, 700}}},
      {"moved back from above and left", {{-300, -40}, {900, 700}}, laptop, {{0, 0}, {900, 700}}},
      {"kept below the panel", {{0, 0}, {1280, 850}}, below_a_panel, {{0, 32}, {1280, 768}}},
      {"never below the minimum, top-left inside", {{50, 50}, {1280, 850}}, tiny, {{0, 0}, {720, 540}}},
      {"on a second monitor", {{3000, 900}, {1000, 800}}, MonitorRect{1920, 0, 1280, 1024},
       {{2200, 224}, {1000, 800}}},
      {"extreme values do not overflow", {{2147483647, -2147483648}, {2147483647, 2147483647}}, laptop,
       {{0, 0}, {1366, 768}}},
  };
  for (const auto& c : cases) {
    const WindowPlacement fitted = fit_into(c.placement, c.area);
    EXPECT_EQ(fitted.position, c.fitted.position) << c.what;
    EXPECT_EQ(fitted.size, c.fitted.size) << c.what;
  }
}

}  // namespace
}  // namespace zorvel::desktop
