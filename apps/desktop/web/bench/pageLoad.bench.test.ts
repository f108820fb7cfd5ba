// The page's JavaScript per chunk (as built, gzip and brotli) and the time
// from navigation to the controller's first state, median of several loads,
// in Debian's Chromium. Run with `npm run bench`; it prints a table.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startPageServer, type PageServer } from '../tests/pageServer';
import { median } from './median';

const LOADS = Number(process.env.ZORVEL_BENCH_LOADS ?? 15);

// Answers like a ready native side at once, with nobody signed in.
const SHELL = `
  window.__ZORVEL_SHELL__ = true;
  window.__ZORVEL__ = {
    windowLabel: 'main',
    invoke(command) {
      if (command === 'preferences') return Promise.resolve({ language: 'en', bindings: [], network_settings: {},
        participant_volumes: {}, overlay: 'HIDDEN', overlay_options: { locked: true }, dsp: {}, mode: 'HOLD' });
      if (command === 'api') return Promise.reject('session_required');
      return Promise.resolve(null);
    },
    listen() { return Promise.resolve(() => {}); },
  };
`;

let server: PageServer;

beforeAll(async () => {
  server = await startPageServer();
});
afterAll(async () => {
  await server?.close();
});

it('reports chunk sizes and load times', async () => {
  const rows: string[] = ['chunk                               bytes     gzip   brotli'];
  const assets = join(server.dist, 'assets');
  for (const name of readdirSync(assets).filter((file) => file.endsWith('.js')).sort()) {
    const bytes = readFileSync(join(assets, name));
    const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
    rows.push(
      `${name.padEnd(32)} ${String(bytes.length).padStart(8)} ${String(gzipSync(bytes, { level: 9 }).length).padStart(8)} ${String(brotli.length).padStart(8)}`,
    );
  }

  const measure = async (init: string | null, path: string) => {
    const first: number[] = [];
    const preferences: number[] = [];
    for (let i = 0; i < LOADS; i += 1) {
      const page = await server.browser.newPage();
      if (init) await page.addInitScript(init);
      await page.goto(`${server.origin}${path}`);
      await page.waitForFunction(() => performance.getEntriesByName('controller-preferences').length > 0);
      const [a, b] = (await page.evaluate(() =>
        ['controller-first-state', 'controller-preferences'].map((mark) => performance.getEntriesByName(mark)[0]!.startTime),
      )) as [number, number];
      first.push(a);
      preferences.push(b);
      await page.close();
    }
    return { first: median(first), preferences: median(preferences) };
  };
  const native = await measure(SHELL, '/');
  const tutorial = await measure(null, '/?tutorial=1');
  rows.push('', `navigation to the controller's state, median of ${LOADS} loads (ms):`);
  rows.push(`  inside a shell that answers at once: first state ${native.first.toFixed(1)}, with the preferences ${native.preferences.toFixed(1)}`);
  rows.push(`  tutorial mode:                      first state ${tutorial.first.toFixed(1)}, with the preferences ${tutorial.preferences.toFixed(1)}`);
  console.log(rows.join('\n'));
  expect(native.first).toBeGreaterThan(0);
});
