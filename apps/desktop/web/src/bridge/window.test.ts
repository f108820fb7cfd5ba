import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NativeEvent, ShellInterface } from './shell';
import { getCurrentWindow, type PageWindow } from './window';

describe('getCurrentWindow', () => {
  const handlers = new Map<string, (event: NativeEvent) => void>();
  const invoke = vi.fn((command: string, _args: Record<string, unknown>): Promise<unknown> => {
    if (command === 'plugin:window|is_maximized') return Promise.resolve(true);
    if (command === 'plugin:window|scale_factor') return Promise.resolve(1.5);
    return Promise.resolve(null);
  });
  const listen = vi.fn((event: string, handler: (event: NativeEvent) => void) => {
    handlers.set(event, handler);
    return Promise.resolve(() => handlers.delete(event));
  });

  beforeEach(() => {
    window.__ZORVEL__ = { invoke, listen, windowLabel: 'main' } satisfies ShellInterface;
  });
  afterEach(() => {
    delete window.__ZORVEL__;
    handlers.clear();
  });

  it.each<{ run: (w: PageWindow) => Promise<unknown>; command: string; args: object; result?: unknown }>([
    { run: (w) => w.minimize(), command: 'minimize', args: {} },
    { run: (w) => w.toggleMaximize(), command: 'toggle_maximize', args: {} },
    { run: (w) => w.isMaximized(), command: 'is_maximized', args: {}, result: true },
    { run: (w) => w.close(), command: 'close', args: {} },
    { run: (w) => w.scaleFactor(), command: 'scale_factor', args: {}, result: 1.5 },
    { run: (w) => w.startDragging(), command: 'start_dragging', args: {} },
    { run: (w) => w.startResizeDragging('SouthEast'), command: 'start_resize_dragging', args: { direction: 'SouthEast' } },
  ])('$command names its window', async ({ run, command, args, result }) => {
    const value = await run(getCurrentWindow());
    expect(invoke).toHaveBeenLastCalledWith(`plugin:window|${command}`, { label: 'main', ...args });
    expect(value).toBe(result);
  });

  it('hands moves and resizes to their handlers as payloads', async () => {
    const w = getCurrentWindow();
    const moved = vi.fn();
    const resized = vi.fn();
    const stopMoved = await w.onMoved(moved);
    await w.onResized(resized);
    handlers.get('shell:window-moved')!({ event: 'shell:window-moved', id: 1, payload: { x: 10, y: -4 } });
    handlers.get('shell:window-resized')!({ event: 'shell:window-resized', id: 2, payload: { width: 800, height: 600 } });
    expect(moved).toHaveBeenCalledWith({ x: 10, y: -4 });
    expect(resized).toHaveBeenCalledWith({ width: 800, height: 600 });
    stopMoved();
    expect(handlers.has('shell:window-moved')).toBe(false);
  });

  it('refuses outside the shell', () => {
    delete window.__ZORVEL__;
    expect(() => getCurrentWindow()).toThrow('native_required');
  });
});
