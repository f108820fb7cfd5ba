#include "overlay/drag.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvel::desktop::overlay {
namespace {

struct Zones {
  bool left, right, top, bottom;
};

Zones zones(Point p, int w, int h) {
  return {p.x <= kCornerZone, p.x >= w - kCornerZone, p.y <= kCornerZone, p.y >= h - kCornerZone};
}

bool is_bottom(Corner c) { return c == Corner::BottomLeft || c == Corner::BottomRight; }
bool is_right(Corner c) { return c == Corner::TopRight || c == Corner::BottomRight; }

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t nearest(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

Drag start_drag(Point local, Point global, int w, int h, std::int32_t x0, std::int32_t y0) {
  const Zones z = zones(local, w, h);
  auto resize = [&](Corner corner) -> Drag { return ResizeDrag{corner, x0, y0, w, h, global}; };
  if (z.left && z.top) return resize(Corner::TopLeft);
  if (z.left && z.bottom) return resize(Corner::BottomLeft);
  if (z.left || !z.right) return MoveDrag{x0, y0, global};
  if (z.top) return resize(Corner::TopRight);
  if (z.bottom) return resize(Corner::BottomRight);
  return MoveDrag{x0, y0, global};
}

const char* hover_cursor(Point local, int w, int h) {
  const Zones z = zones(local, w, h);
  if (z.left && z.top) return "nwse-resize";
  // A window narrower than two zones is in both side zones at once.
  if (z.left && z.bottom) return local.x < w - kCornerZone ? "nesw-resize" : "nwse-resize";
  if (z.left || !z.right) return nullptr;
  if (z.bottom) return "nwse-resize";
  if (z.top) return "nesw-resize";
  return nullptr;
}

DragGeometry drag_to(const Drag& drag, Point global) {
  if (const auto* move = std::get_if<MoveDrag>(&drag)) {
    return {nearest(global.x + move->x0 - move->start.x), nearest(global.y + move->y0 - move->start.y), {}, {}};
  }
  const auto& resize = std::get<ResizeDrag>(drag);
  const std::int64_t dx = nearest(global.x - resize.start.x);
  const std::int64_t dy = nearest(global.y - resize.start.y);
  const bool bottom = is_bottom(resize.corner), right = is_right(resize.corner);
  const int h = static_cast<int>(std::clamp<std::int64_t>(bottom ? resize.h0 + dy : resize.h0 - dy, kResizeMinHeight, kResizeMax));
  const int w = static_cast<int>(std::clamp<std::int64_t>(right ? resize.w0 + dx : resize.w0 - dx, kResizeMinWidth, kResizeMax));
  const std::int32_t y = bottom ? resize.y0 : saturate(std::int64_t(resize.y0) + resize.h0 - h);
  const std::int32_t x = right ? resize.x0 : saturate(std::int64_t(resize.x0) + resize.w0 - w);
  return {x, y, w, h};
}

}  // namespace zorvel::desktop::overlay
