import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TourRoute } from '../../controller/tourRoutes';
import { enCatalog } from './catalog';
import { TourEngine, type TourEngineOptions } from './tourEngine';

// jsdom lays nothing out: every element outside something hidden counts as
// having a box, in the frame's own realm.
function layOut(view: Window & typeof globalThis) {
  vi.spyOn(view.Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
    return (this.closest('[hidden]') ? [] : [new DOMRect(10, 10, 50, 20)]) as unknown as DOMRectList;
  });
  view.Element.prototype.scrollIntoView = () => {};
}
beforeEach(() => layOut(window));
afterEach(() => document.body.replaceChildren());

const ROUTES: Record<string, TourRoute> = {
  mix: {
    page: 'communications',
    steps: [
      { target: '.open', text: 'mixOpen', event: 'click' },
      { target: '.modal input', text: 'mix', event: 'change' },
    ],
  },
  ptt: { page: 'communications', steps: [{ target: '.ptt', text: 'ptt', event: 'pointerup' }] },
};
const PAGE = '<button class="open">open</button><button class="ptt">ptt</button>';

async function runTour(chapters: string[], overrides: Partial<TourEngineOptions> = {}) {
  const container = document.body.appendChild(document.createElement('div'));
  const calls = { persist: vi.fn(async () => {}), close: vi.fn(), skip: vi.fn() };
  let frameDoc!: Document;
  const stop = TourEngine(container, {
    catalog: enCatalog,
    track: 'client',
    routes: ROUTES,
    chapters,
    frameUrl: () => 'about:blank',
    configureDocument: (doc) => {
      frameDoc = doc;
      layOut(doc.defaultView as Window & typeof globalThis);
      // jsdom may report a load of the same blank document again later.
      if (!doc.querySelector('.open')) doc.body.innerHTML = PAGE;
    },
    ...calls,
    ...overrides,
  });
  const q = (selector: string) => container.querySelector(selector) as HTMLElement;
  // jsdom does not load the address; the load event stands for it.
  q('iframe').dispatchEvent(new Event('load'));
  await vi.waitFor(() => expect(q('.learning-spotlight').hidden).toBe(false));
  const next = q('.learning-popover button.primary') as HTMLButtonElement;
  return { container, calls, stop, q, next, frame: () => frameDoc };
}

describe('tour engine', () => {
  it('moves on after a click, and Previous closes the open dialog', async () => {
    const { q, frame, next } = await runTour(['mix']);
    expect(q('#learning-tour-heading').textContent).toBe('Open the listening mix');
    frame().querySelector<HTMLElement>('.open')!.click();
    frame().body.insertAdjacentHTML('beforeend', '<div class="modal"><div class="row between"><button>x</button></div><input type="range"></div>');
    const closed = vi.fn(() => frame().querySelector('.modal')!.remove());
    frame().querySelector('.modal button')!.addEventListener('click', closed);
    await vi.waitFor(() => expect(q('.learning-workspace').dataset.step).toBe('1'));
    await vi.waitFor(() => expect(q('.learning-spotlight').hidden).toBe(false));
    expect([next.disabled, next.textContent]).toEqual([true, 'Finish this tutorial']);
    q('.learning-popover footer button:not(.primary)').click();
    expect(closed).toHaveBeenCalledTimes(1);
    expect(q('.learning-workspace').dataset.step).toBe('0');
  });

  it('records a chapter once however often Continue is pressed, and shows a failed recording', async () => {
    let fail = true;
    const persist = vi.fn(async () => {
      await new Promise((resolve) => setTimeout(resolve, 10));
      if (fail) throw new Error('api_unavailable');
    });
    const { q, frame, next, calls } = await runTour(['ptt'], { persist });
    expect(next.disabled).toBe(true);
    frame().querySelector('.ptt')!.dispatchEvent(new Event('pointerup'));
    expect(next.disabled).toBe(false);
    next.click();
    next.click();
    expect(next.disabled).toBe(true);
    await vi.waitFor(() => expect(q('.learning-error').hidden).toBe(false));
    expect(persist).toHaveBeenCalledTimes(1);
    expect(q('.learning-error').textContent).toBe('Progress could not be saved. Check your connection and try again.');
    expect(next.disabled).toBe(false);
    fail = false;
    next.click();
    await vi.waitFor(() => expect(calls.close).toHaveBeenCalledTimes(1));
    expect(persist.mock.calls).toEqual([[{ chapter: 'ptt', status: 'completed' }], [{ chapter: 'ptt', status: 'completed' }]]);
  });

  it('gives up on a missing target after 12 s and offers to reload the chapter', async () => {
    const { q, frame } = await runTour(['mix']);
    vi.useFakeTimers();
    try {
      frame().querySelector('.open')!.setAttribute('hidden', '');
      await vi.advanceTimersByTimeAsync(11_900);
      expect(q('.learning-error').hidden).toBe(true);
      await vi.advanceTimersByTimeAsync(200);
      expect(q('.learning-error').textContent).toBe('The highlighted control could not be loaded. Reload this chapter to try again.');
      expect(q('.learning-spotlight').hidden).toBe(true);
      const retry = Array.from(q('.learning-popover').querySelectorAll('button')).find((b) => b.textContent === 'Reload chapter')!;
      expect(retry.hidden).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stops: the container emptied and no recording after it', async () => {
    const { container, stop, frame, calls } = await runTour(['mix']);
    stop();
    frame().querySelector<HTMLElement>('.open')?.click();
    expect(container.childElementCount).toBe(0);
    expect(calls.persist).not.toHaveBeenCalled();
  });
});
