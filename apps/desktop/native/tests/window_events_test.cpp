#include "tasks/window_events.h"

#include <gtest/gtest.h>

namespace zorvel::desktop {
namespace {

TEST(WindowEvents, AMaximisedWindowKeepsThePlacementFromBefore) {
  struct Case {
    const char* name;
    WindowReading reading;
    std::optional<WindowGeometry> remembered;
    WindowGeometry kept;
  };
  const Case cases[] = {
      {"moved", {100, 100, 900, 700, false}, WindowGeometry{0, 0, 800, 600, false}, {100, 100, 900, 700, false}},
      {"first event", {-20, 5, 900, 700, false}, std::nullopt, {-20, 5, 900, 700, false}},
      {"maximised after moving", {0, 0, 1280, 800, true}, WindowGeometry{100, 100, 900, 700, false},
       {100, 100, 900, 700, true}},
      {"moved while maximised", {10, 10, 1280, 800, true}, WindowGeometry{100, 100, 900, 700, true},
       {100, 100, 900, 700, true}},
      {"maximised with nothing remembered", {0, 0, 1280, 800, true}, std::nullopt, {0, 0, 1280, 800, true}},
      {"unmaximised again", {100, 100, 900, 700, false}, WindowGeometry{100, 100, 900, 700, true},
       {100, 100, 900, 700, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(geometry_to_keep(c.reading, c.remembered), c.kept) << c.name;
}

}  // namespace
}  // namespace zorvel::desktop
