// The drag arithmetic of the HUD: which drag a press starts, hover cursors,
// the geometry during a move or a corner resize, and layer-surface origins.
#include <gtest/gtest.h>

#include <limits>

#include "overlay/drag.h"
#include "overlay/reachable.h"

namespace zorvel::desktop::overlay {
namespace {

constexpr int W = 380, H = 260;

TEST(OverlayDrag, PressZonesChooseTheDrag) {
  struct Case {
    Point local;
    std::optional<Corner> corner;  // none: a move
  };
  const Case cases[] = {
      {{10, 10}, Corner::TopLeft},     {{20, 20}, Corner::TopLeft},      {{10, 250}, Corner::BottomLeft},
      {{10, 100}, std::nullopt},       {{190, 10}, std::nullopt},        {{370, 10}, Corner::TopRight},
      {{360, 240}, Corner::BottomRight}, {{370, 100}, std::nullopt},     {{21, 21}, std::nullopt},
      {{359, 239}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Drag drag = start_drag(c.local, {500, 600}, W, H, 24, 24);
    if (c.corner) {
      ASSERT_TRUE(std::holds_alternative<ResizeDrag>(drag)) << c.local.x << "," << c.local.y;
      const auto& r = std::get<ResizeDrag>(drag);
      EXPECT_EQ(r.corner, *c.corner) << c.local.x << "," << c.local.y;
      EXPECT_EQ(r.w0, W);
      EXPECT_EQ(r.h0, H);
    } else {
      EXPECT_TRUE(std::holds_alternative<MoveDrag>(drag)) << c.local.x << "," << c.local.y;
    }
  }
}

TEST(OverlayDrag, HoverCursors) {
  struct Case {
    Point local;
    int w;
    const char* cursor;
  };
  const Case cases[] = {
      {{5, 5}, W, "nwse-resize"},   {{375, 255}, W, "nwse-resize"}, {{375, 5}, W, "nesw-resize"},
      {{5, 255}, W, "nesw-resize"}, {{190, 130}, W, nullptr},       {{5, 130}, W, nullptr},
      {{375, 130}, W, nullptr},
      // A window narrower than two zones: the bottom-left is also the bottom-right.
      {{5, 255}, 30, "nesw-resize"}, {{15, 255}, 30, "nwse-resize"},
  };
  for (const Case& c : cases) {
    const char* cursor = hover_cursor(c.local, c.w, H);
    EXPECT_STREQ(cursor == nullptr ? "" : cursor, c.cursor == nullptr ? "" : c.cursor) << c.local.x << "," << c.local.y;
  }
}

TEST(OverlayDrag, MovesAndResizesKeepTheOppositeEdges) {
  struct Case {
    const char* what;
    Point press;
    Point by;
    DragGeometry expected;
  };
  const Case cases[] = {
      {"top-left by +30,+50", {10, 10}, {30, 50}, {54, 74, 350, 210}},
      {"bottom-right by -400,-300", {370, 250}, {-400, -300}, {24, 24, 180, 80}},
      {"top-left far right and down", {10, 10}, {5000, 5000}, {224, 204, 180, 80}},
      {"top-right by +20,-30", {370, 10}, {20, -30}, {24, -6, 400, 290}},
      {"bottom-left by -10,+5000", {10, 250}, {-10, 5000}, {14, 24, 390, 2000}},
      {"middle by +100,-20", {190, 130}, {100, -20}, {124, 4, {}, {}}},
      {"middle by a half pixel", {190, 130}, {0.5, -0.5}, {25, 24, {}, {}}},
  };
  for (const Case& c : cases) {
    const Point start{1000 + c.press.x, 500 + c.press.y};
    const Drag drag = start_drag(c.press, start, W, H, 24, 24);
    EXPECT_EQ(drag_to(drag, {start.x + c.by.x, start.y + c.by.y}), c.expected) << c.what;
  }
}

TEST(OverlayDrag, NearestRoundsHalvesAwayAndSaturates) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  const std::pair<double, std::int32_t> cases[] = {
      {0.5, 1}, {-0.5, -1}, {1.49, 1}, {-2.5, -3}, {1e12, max}, {-1e12, min}, {double(max) + 0.4, max},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(nearest(value), expected) << value;
  // A move from the limit saturates instead of wrapping.
  const Drag drag = start_drag({190, 130}, {0, 0}, W, H, max, min);
  EXPECT_EQ(drag_to(drag, {10, -10}), (DragGeometry{max, min, {}, {}}));
}

// Layer-surface pointer positions are surface-local: the surface moving under
// a still pointer must not move it again, and events queued before a commit
// still count from the old origin.
TEST(OverlayDrag, LayerSurfaceMoveFollowsThePointerWithoutFeedback) {
  LayerOrigin origin;
  origin.reset(100, 50);
  const Point grab{190, 130};
  const Drag drag = start_drag(grab, origin.global(grab), W, H, 100, 50);

  // The pointer moves 30 right: two events before the commit, both from the old origin.
  DragGeometry g = drag_to(drag, origin.global({grab.x + 20, grab.y}));
  EXPECT_EQ(g, (DragGeometry{120, 50, {}, {}}));
  origin.placed(g.x, g.y);
  g = drag_to(drag, origin.global({grab.x + 30, grab.y}));
  EXPECT_EQ(g, (DragGeometry{130, 50, {}, {}}));
  origin.placed(g.x, g.y);
  origin.committed();
  // Now the surface sits under the still pointer: the grab point again, same place.
  for (int i = 0; i < 3; ++i) {
    g = drag_to(drag, origin.global(grab));
    EXPECT_EQ(g, (DragGeometry{130, 50, {}, {}}));
    origin.placed(g.x, g.y);
    origin.committed();
  }
  // And moves on from there.
  EXPECT_EQ(drag_to(drag, origin.global({grab.x - 40, grab.y + 10})), (DragGeometry{90, 60, {}, {}}));
}

TEST(OverlayReachable, PositionsStayOnSomeMonitor) {
  const MonitorRect two[] = {{0, 0, 1280, 800}, {1280, 0, 1280, 800}};
  struct Case {
    std::int32_t x, y;
    Position expected;
  };
  const Case cases[] = {
      {24, 24, {24, 24}},
      {1270, 100, {1270, 100}},      // spans both monitors
      {-50000, 100, {0, 100}},
      {100, -50000, {100, 0}},
      {2550, 790, {2520, 760}},      // on the second monitor's edge: the grip is pulled in
      {90000, 90000, {2520, 760}},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), {2520, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(reachable_position(c.x, c.y, two), c.expected) << c.x << "," << c.y;
  EXPECT_EQ(reachable_position(-50000, 7, {}), (Position{-50000, 7}));
  const MonitorRect tiny[] = {{0, 0, 30, 30}};
  EXPECT_EQ(reachable_position(100, 100, tiny), (Position{0, 0}));
}

}  // namespace
}  // namespace zorvel::desktop::overlay
