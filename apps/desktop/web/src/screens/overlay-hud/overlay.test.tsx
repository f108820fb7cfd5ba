import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageWindow, PhysicalPosition, PhysicalSize } from '../../bridge/window';
import { initialState, type ControllerState } from '../../controller/state';
import { backgroundWithAlpha, overlayRows, shortName } from './overlayLook';
import { ContentHeightReporter, reportGeometry } from './reporting';

describe('overlay look', () => {
  it.each([
    ['#10181E', 0.92, '#10181Eeb'],
    ['#abcdef', 0.1, '#abcdef33'],
    ['#abcdef', 1.5, '#abcdefff'],
    ['red', 0.5, '#10181e80'],
    ['#abcdefa', 0.5, '#10181e80'],
  ])('%s at %s is %s', (color, opacity, expected) => {
    expect(backgroundWithAlpha(color, opacity)).toBe(expected);
  });

  it.each([
    ['x'.repeat(32), 'x'.repeat(32)],
    ['x'.repeat(33), `${'x'.repeat(31)}…`],
  ])('names cut: %s', (name, expected) => {
    expect(shortName(name)).toBe(expected);
  });

  it('marks rows selected, TX with only the local user, RX with speakers', () => {
    const state = {
      ...initialState(false, ''),
      networks: [
        { id: 'a', name: 'A', joined: true },
        { id: 'b', name: 'B', joined: true },
        { id: 'c', name: 'C', joined: true },
        { id: 'd', name: 'D', joined: false },
      ],
      transmitting: 'a',
      hudLocalUser: 'Me',
      voices: { a: { network_id: 'a', state: 'CONNECTED', speakers: ['Ann'] }, b: { network_id: 'b', state: 'CONNECTED', speakers: ['Bo'] } },
    };
    state.preferences = { ...state.preferences, active_network: 'b' };
    expect(overlayRows(state as unknown as ControllerState).map((r) => [r.network.id, r.selected, r.tx, r.rx, r.speakers])).toEqual([
      ['a', false, true, false, ['Me']],
      ['b', true, false, true, ['Bo']],
      ['c', false, false, false, []],
    ]);
  });
});

describe('overlay geometry reports', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function fakeWindow(scale: number) {
    const handlers: { moved?: (p: PhysicalPosition) => void; resized?: (s: PhysicalSize) => void } = {};
    const win = {
      scaleFactor: async () => scale,
      onMoved: async (h: (p: PhysicalPosition) => void) => ((handlers.moved = h), () => delete handlers.moved),
      onResized: async (h: (s: PhysicalSize) => void) => ((handlers.resized = h), () => delete handlers.resized),
    } as unknown as PageWindow;
    return { win, handlers };
  }

  it('debounces the position by 180 ms and sends sizes at once in logical pixels', async () => {
    const sent: [string, unknown][] = [];
    const { win, handlers } = fakeWindow(2);
    const stop = reportGeometry(Promise.resolve(win), async (c, a) => void sent.push([c, a]));
    await vi.advanceTimersByTimeAsync(0);
    handlers.moved!({ x: 10, y: 10 });
    await vi.advanceTimersByTimeAsync(100);
    handlers.moved!({ x: 30, y: 40 });
    handlers.resized!({ width: 800, height: 400 });
    await vi.advanceTimersByTimeAsync(179);
    expect(sent).toEqual([['overlay_dimensions', { width: 400, height: 200 }]]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.at(-1)).toEqual(['overlay_position', { x: 30, y: 40 }]);
    handlers.moved!({ x: 1, y: 1 });
    stop();
    await vi.advanceTimersByTimeAsync(500);
    expect(sent).toHaveLength(2);
    expect(handlers).toEqual({});
  });

  it('measures the content at most once per frame, at least the options height, on changes of a pixel', () => {
    const frames: (() => void)[] = [];
    const sent: unknown[] = [];
    const reporter = new ContentHeightReporter(async (_c, a) => void sent.push(a), {
      request: (run) => frames.push(run),
      cancel: (id) => {
        frames[id - 1] = () => {};
      },
    });
    const parent = document.body.appendChild(document.createElement('div'));
    parent.style.padding = '6px';
    parent.style.border = '2px solid';
    const block = parent.appendChild(document.createElement('div'));
    let height = 100.2;
    block.getBoundingClientRect = () => ({ height }) as DOMRect;
    const frame = () => frames.splice(0).forEach((run) => run());
    reporter.schedule(block, 50);
    reporter.schedule(block, 50);
    reporter.schedule(block, 50);
    frame();
    expect(sent).toEqual([{ height: 117 }]);
    height = 100.5;
    reporter.schedule(block, 50);
    frame();
    expect(sent).toHaveLength(1);
    reporter.schedule(block, 260);
    frame();
    expect(sent.at(-1)).toEqual({ height: 260 });
    reporter.reset();
    reporter.schedule(block, 260);
    frame();
    expect(sent).toEqual([{ height: 117 }, { height: 260 }, { height: 260 }]);
  });
});

describe('overlay page', () => {
  it('draws the joined networks from the snapshot and reports the locked content height', async () => {
    const { drawPage } = await import('../testing');
    const { act } = await import('@testing-library/react');
    const { DEFAULT_PREFERENCES } = await import('../../bridge/defaults');
    const { bridge, controller, view } = await drawPage('native', '?overlay', (bridge) =>
      bridge.on('overlay_snapshot', {
        preferences: { ...structuredClone(DEFAULT_PREFERENCES), active_network: 'n1' },
        networks: [
          { id: 'n1', name: 'Command', joined: true, participant_count: 3 },
          { id: 'n2', name: 'Logistics', joined: true },
        ],
        organization: 'Org',
        local_user: 'Me',
        quality: 7,
        transmitting: null,
        speakers: { n2: ['Ann', 'Bo'] },
      }),
    );
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    const rows = Array.from(view.container.querySelectorAll('.overlay-network')).map((row) => [
      row.className,
      row.textContent,
    ]);
    expect(rows).toEqual([
      ['overlay-network selected', 'Command·3'],
      ['overlay-network rx', 'LogisticsAnn, BoRX0'],
    ]);
    expect(view.container.querySelector('.overlay-heading')?.textContent).toBe('ZORVEL · Org');
    expect(view.container.querySelectorAll('.quality-bars.quality-3 .lit')).toHaveLength(3);
    expect(document.body.classList.contains('overlay-body')).toBe(true);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(bridge.argsOf('overlay_content_height')).toEqual([{ height: 260 }]);
    controller.stop();
  }, 20_000);
});
