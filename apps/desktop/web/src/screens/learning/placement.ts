// Where the tour's spotlight and popover go. Rectangles are in window
// coordinates except the target's, which is in the frame's.
export type Rect = { left: number; top: number; right: number; bottom: number };
export type Point = { left: number; top: number };

const GROW = 5;
const INSET = 4;
const GAP = 14;
const MARGIN = 8;
const CORNER = 12;

// The target grown on every side, moved into the window and kept inside the frame.
export function spotlightRect(target: Rect, frame: Rect): Rect {
  const left = Math.max(frame.left + INSET, frame.left + target.left - GROW);
  const top = Math.max(frame.top + INSET, frame.top + target.top - GROW);
  const right = Math.min(frame.right - INSET, frame.left + target.right + GROW);
  const bottom = Math.min(frame.bottom - INSET, frame.top + target.bottom + GROW);
  return { left, top, right: Math.max(left, right), bottom: Math.max(top, bottom) };
}

// The first side of the spotlight where a popover of w by h fits: right, left,
// below, above; else the frame's lower right corner. Always kept inside.
export function popoverPlace(spot: Rect, w: number, h: number, frame: Rect): Point {
  let place: Point;
  if (spot.right + GAP + w < frame.right - MARGIN) place = { left: spot.right + GAP, top: spot.top };
  else if (spot.left - w - GAP > frame.left + MARGIN) place = { left: spot.left - w - GAP, top: spot.top };
  else if (spot.bottom + GAP + h < frame.bottom - MARGIN) place = { left: spot.left, top: spot.bottom + GAP };
  else if (spot.top - h - GAP > frame.top + MARGIN) place = { left: spot.left, top: spot.top - h - GAP };
  else place = { left: frame.right - w - CORNER, top: frame.bottom - h - CORNER };
  return {
    left: Math.max(frame.left + MARGIN, Math.min(place.left, frame.right - MARGIN - w)),
    top: Math.max(frame.top + MARGIN, Math.min(place.top, frame.bottom - MARGIN - h)),
  };
}
