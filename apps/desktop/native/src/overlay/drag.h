#pragma once
// The arithmetic of moving and resizing the HUD with the pointer: which drag a
// press starts, the hover cursor, and the geometry at each pointer position.
// No GTK here, so every rule is testable alone.

#include <cstdint>
#include <optional>
#include <variant>

namespace zorvel::desktop::overlay {

// Pixels from each edge, edges included, that make a corner.
inline constexpr int kCornerZone = 20;
inline constexpr int kResizeMinWidth = 180, kResizeMinHeight = 80, kResizeMax = 2000;

enum class Corner { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

struct Point {
  double x = 0;
  double y = 0;
};

struct MoveDrag {
  std::int32_t x0, y0;  // the options' position at the press
  Point start;          // the pointer in global coordinates at the press
};

struct ResizeDrag {
  Corner corner;
  std::int32_t x0, y0;  // the options' position at the press
  std::int32_t w0, h0;  // the window's allocated size at the press
  Point start;
};

using Drag = std::variant<MoveDrag, ResizeDrag>;

// The drag a press at `local` (window-relative) starts on a w × h window.
Drag start_drag(Point local, Point global, int w, int h, std::int32_t x0, std::int32_t y0);

// The cursor name over `local`, or none for the default.
const char* hover_cursor(Point local, int w, int h);

struct DragGeometry {
  std::int32_t x, y;
  std::optional<int> width, height;  // only while resizing
  bool operator==(const DragGeometry&) const = default;
};

// Where the window goes with the pointer at `global`. While resizing, the edges
// opposite the dragged corner stay where they were at the press.
DragGeometry drag_to(const Drag& drag, Point global);

// Nearest integer, halves away from zero, saturating at the 32-bit limits.
std::int32_t nearest(double value);

// Pointer positions of a layer-shell surface are surface-local, and the
// surface moves under the pointer as the drag places it. The global pointer
// is the surface-local position plus the origin the surface had when the
// event was made: the last placement the compositor has been sent. Events
// queued before that commit still count from the previous origin, so a
// placement becomes the base only once it is committed.
class LayerOrigin {
public:
  void reset(std::int32_t x, std::int32_t y) { committed_ = placed_ = {double(x), double(y)}; }
  void placed(std::int32_t x, std::int32_t y) { placed_ = {double(x), double(y)}; }
  // The frame that carries the last placement was committed.
  void committed() { committed_ = placed_; }
  Point global(Point local) const { return {committed_.x + local.x, committed_.y + local.y}; }

private:
  Point committed_, placed_;
};

}  // namespace zorvel::desktop::overlay
