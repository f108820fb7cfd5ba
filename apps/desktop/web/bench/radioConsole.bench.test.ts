// The radio console in Debian's Chromium: the time to draw it with 1,000
// media, the main thread's busy time per second while ten "radio-tx-level"
// events a second arrive, and the page's JavaScript heap with it open.
// Run with `npm run bench`; it prints a table.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startPageServer, type PageServer } from '../tests/pageServer';
import { median } from './median';
import { radioShell, STATION } from '../tests/radioShell';

const RUNS = Number(process.env.ZORVEL_BENCH_LOADS ?? 7);
const MEDIA = 1_000;
const LEVEL_SECONDS = 5;

const library = {
  media: Array.from({ length: MEDIA }, (_, i) => ({
    id: `m-${i}`,
    title: `Media ${i}`,
    source_type: i % 3 === 0 ? 'YOUTUBE' : 'LOCAL_FILE',
    original_filename: `m-${i}.ogg`,
    duration_ms: 60_000 + i * 1000,
    file_size: 1_000_000 + i * 1000,
    sha256: `hash-${i}`,
    gain_db: 0,
  })),
  playlists: [{ id: 'p', name: 'All', items: Array.from({ length: 50 }, (_, i) => `m-${i}`), repeat: false }],
};
const PLAYING = { ...STATION, playback_state: 'PLAYING', source_kind: 'REGISSEUR', source_is_me: true, current_title: 'Media 1', current_media_hash: 'hash-1', current_duration_ms: 61_000 };

let server: PageServer;

beforeAll(async () => {
  server = await startPageServer();
});
afterAll(async () => {
  await server?.close();
});

async function signedIn(): Promise<Page> {
  const page = await server.browser.newPage({ viewport: { width: 1280, height: 850 } });
  await page.addInitScript(radioShell({ station: PLAYING, library }));
  await page.goto(server.origin);
  await page.locator('[data-tour="nav-radio"]').waitFor();
  return page;
}

// From the click on the radio entry to the first frame after the library's
// rows are drawn that draws no further row (the table draws the rows near
// the view, a frame or two after the first ones).
async function renderTime(page: Page): Promise<number> {
  return page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        const start = performance.now();
        const rows = () => document.querySelectorAll('.media-table tbody tr:has(input)').length;
        let drawn = 0;
        const frame = () => {
          const now = rows();
          if (now === 0 || now !== drawn) {
            drawn = now;
            return requestAnimationFrame(frame);
          }
          resolve(performance.now() - start);
        };
        (document.querySelector('[data-tour="nav-radio"]') as HTMLElement).click();
        requestAnimationFrame(frame);
      }),
  );
}

async function metrics(page: Page): Promise<Record<string, number>> {
  const session = await page.context().newCDPSession(page);
  await session.send('Performance.enable');
  const { metrics: list } = await session.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

// Main-thread task time per second over a few seconds, with or without the
// level events.
async function busyPerSecond(page: Page, events: boolean): Promise<number> {
  const session = await page.context().newCDPSession(page);
  await session.send('Performance.enable');
  const before = await session.send('Performance.getMetrics');
  await page.evaluate(
    ([send, seconds]) =>
      new Promise<void>((resolve) => {
        const emit = (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit;
        let i = 0;
        const timer = setInterval(() => {
          i += 1;
          if (send) emit('radio-tx-level', { media_id: 'm-1', rms_dbfs: -30 + (i % 20), peak_dbfs: -10 + (i % 10) });
          if (i >= seconds * 10) {
            clearInterval(timer);
            resolve();
          }
        }, 100);
      }),
    [events, LEVEL_SECONDS] as const,
  );
  const after = await session.send('Performance.getMetrics');
  const value = (m: { metrics: { name: string; value: number }[] }, name: string) => m.metrics.find((x) => x.name === name)!.value;
  if (process.env.ZORVEL_BENCH_DETAIL) {
    const parts = ['ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration'].map(
      (name) => `${name} ${(((value(after, name) - value(before, name)) * 1000) / LEVEL_SECONDS).toFixed(1)}`,
    );
    console.log(`events ${events}: ${parts.join(', ')} ms/s`);
  }
  return ((value(after, 'TaskDuration') - value(before, 'TaskDuration')) * 1000) / LEVEL_SECONDS;
}

it('reports the console’s render time, its cost per second of levels and its memory', async () => {
  const renders: number[] = [];
  const idle: number[] = [];
  const levels: number[] = [];
  const heaps: number[] = [];
  const nodes: number[] = [];
  const shellHeaps: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    const page = await signedIn();
    const shell = await metrics(page);
    shellHeaps.push(shell.JSHeapUsedSize! / 1_048_576);
    renders.push(await renderTime(page));
    idle.push(await busyPerSecond(page, false));
    levels.push(await busyPerSecond(page, true));
    const open = await metrics(page);
    heaps.push(open.JSHeapUsedSize! / 1_048_576);
    nodes.push(open.Nodes!);
    await page.close();
  }
  const rows = [
    `runs ${RUNS}, ${MEDIA} media (medians)`,
    `render of the console, click to the frame of its last rows     ${median(renders).toFixed(1)} ms`,
    `main thread busy per second, no events                        ${median(idle).toFixed(1)} ms`,
    `main thread busy per second, 10 radio-tx-level a second       ${median(levels).toFixed(1)} ms`,
    `JS heap used, shell before the radio page                     ${median(shellHeaps).toFixed(1)} MiB`,
    `JS heap used, console open                                    ${median(heaps).toFixed(1)} MiB`,
    `DOM nodes, console open                                       ${median(nodes)}`,
  ];
  console.log(rows.join('\n'));
  expect(renders).toHaveLength(RUNS);
});
