// The overlay window's geometry reports to the native side. All failures are
// ignored: the next notification or measurement tries again.
import type { PageWindow } from '../../bridge/window';

export const POSITION_DEBOUNCE_MS = 180;

type Send = (command: string, args: Record<string, unknown>) => Promise<unknown>;
const quietly = (pending: Promise<unknown>) => void pending.catch(() => {});

// While unlocked: the position 180 ms after the last move, in physical
// pixels; every size at once, in logical pixels. Returns the undo.
export function reportGeometry(window: Promise<PageWindow>, send: Send): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const undo: Promise<(() => void) | null>[] = [];
  void window.then(
    async (win) => {
      const scale = await win.scaleFactor().catch(() => 1);
      if (stopped) return;
      const factor = scale > 0 ? scale : 1;
      const settle = (pending: Promise<() => void>) => undo.push(pending.catch(() => null));
      settle(
        win.onMoved((position) => {
          if (stopped) return;
          clearTimeout(timer);
          timer = setTimeout(() => quietly(send('overlay_position', { x: position.x, y: position.y })), POSITION_DEBOUNCE_MS);
        }),
      );
      settle(
        win.onResized((size) => {
          if (stopped) return;
          quietly(send('overlay_dimensions', { width: size.width / factor, height: size.height / factor }));
        }),
      );
      if (stopped) for (const pending of undo) void pending.then((u) => u?.());
    },
    () => {},
  );
  return () => {
    stopped = true;
    clearTimeout(timer);
    for (const pending of undo) void pending.then((u) => u?.());
  };
}

type Frames = { request: (run: () => void) => number; cancel: (id: number) => void };

// While locked: the content's height, at least the options' height, sent at
// most once per display frame and only when it moved by a pixel or more.
export class ContentHeightReporter {
  private last = 0;
  private scheduled: number | null = null;

  constructor(
    private readonly send: Send,
    private readonly frames: Frames = {
      request: (run) => requestAnimationFrame(run),
      cancel: (id) => cancelAnimationFrame(id),
    },
  ) {}

  schedule(content: HTMLElement, minimum: number): void {
    if (this.scheduled !== null) this.frames.cancel(this.scheduled);
    this.scheduled = this.frames.request(() => {
      this.scheduled = null;
      this.measure(content, minimum);
    });
  }

  measure(content: HTMLElement, minimum: number): void {
    const parent = content.parentElement;
    let extra = 0;
    if (parent) {
      const style = getComputedStyle(parent);
      for (const value of [style.paddingTop, style.paddingBottom, style.borderTopWidth, style.borderBottomWidth]) {
        const pixels = parseFloat(value);
        extra += Number.isFinite(pixels) ? pixels : 0;
      }
    }
    const height = Math.ceil(Math.max(minimum, content.getBoundingClientRect().height + extra));
    if (Math.abs(height - this.last) < 1) return;
    this.last = height;
    quietly(this.send('overlay_content_height', { height }));
  }

  // Unlocking forgets the last report, so locking again reports anew.
  reset(): void {
    if (this.scheduled !== null) this.frames.cancel(this.scheduled);
    this.scheduled = null;
    this.last = 0;
  }
}
