// @vitest-environment node
// Every screen of the tutorial sandbox, the help centre and a tour's card, in
// both languages at the main window's default and smallest sizes: no text
// leaves its box, no two texts lie over each other, no label touches its
// value.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { layoutProblems } from './layoutCheck';
import { startPageServer, type PageServer } from './pageServer';

let server: PageServer;

beforeAll(async () => {
  server = await startPageServer();
}, 120_000);

afterAll(async () => {
  await server?.close();
});

// The main window's default and smallest sizes.
const SIZES = [
  { width: 1280, height: 850 },
  { width: 720, height: 540 },
];
const LANGUAGES = ['en', 'fr'];

type Screen = { name: string; query: string; ready: string; before?: (page: Page) => Promise<void> };
const SCREENS: Screen[] = [
  { name: 'communications', query: 'page=communications', ready: '.network-table' },
  {
    name: 'communications, collaborative',
    query: 'page=communications',
    ready: '.network-empty',
    before: (page) => page.locator('#voice-network-tab-COLLABORATIVE').click(),
  },
  { name: 'events', query: 'page=operation', ready: '.operation-card' },
  { name: 'joined networks', query: 'page=joined_networks', ready: '.joined-network-entry' },
  {
    name: 'joined networks, expanded',
    query: 'page=joined_networks',
    ready: '.joined-network-members',
    before: (page) => page.locator('.joined-network-expand').first().click(),
  },
  ...['audio', 'controls', 'interface', 'overlay', 'updates'].map((tab) => ({
    name: `settings, ${tab}`,
    query: `page=settings&tab=${tab}`,
    ready: '.settings-content',
  })),
  { name: 'diagnostics', query: 'page=diagnostics', ready: '.diagnostic-summary' },
  { name: 'radio', query: 'page=radio', ready: '.media-table' },
];

// A ready native side with a signed-in user and no organisation, for the help
// centre and the tours.
const shell = (language: string) => `
  window.__ZORVEL_SHELL__ = true;
  window.__ZORVEL__ = {
    windowLabel: 'main',
    invoke(command, args) {
      if (command === 'preferences') return Promise.resolve({ language: '${language}', bindings: [],
        network_settings: {}, participant_volumes: {}, organization: null, active_network: null, overlay: 'HIDDEN',
        overlay_options: { locked: true }, dsp: { gain: 1 }, mode: 'HOLD' });
      if (command === 'api') {
        if (args.path === '/api/v1/me') return Promise.resolve({ id: 'u1', name: 'Una',
          tutorial_progress: { client: { chapters: { audio: { status: 'completed' }, ptt: { status: 'skipped' } } } } });
        return Promise.resolve([]);
      }
      if (command === 'audio_devices') return Promise.resolve([]);
      return Promise.resolve(null);
    },
    listen() { return Promise.resolve(() => {}); },
  };
`;

async function expectTidy(page: Page, root: string, where: string): Promise<void> {
  await page.evaluate('document.fonts.ready');
  const problems = await page.evaluate(layoutProblems, root);
  expect(problems, where).toEqual([]);
}

describe('the layout of every screen', { timeout: 60_000 }, () => {
  const cases = SCREENS.flatMap((screen) =>
    LANGUAGES.flatMap((language) => SIZES.map((size) => ({ ...screen, language, size }))),
  );
  it.each(cases)('$name in $language at $size.width×$size.height', async ({ query, ready, before, language, size }) => {
    const page = await server.browser.newPage({ viewport: size });
    await page.goto(`${server.origin}/?tutorial=1&lang=${language}&${query}`);
    await page.locator('.page-content').waitFor();
    if (before) await before(page);
    await page.locator(ready).first().waitFor({ state: 'attached' });
    await expectTidy(page, '.app-shell', `${query} ${language} ${size.width}`);
    await page.close();
  });

  it.each(LANGUAGES.flatMap((language) => SIZES.map((size) => ({ language, size }))))(
    'the help centre and a tour card in $language at $size.width×$size.height',
    async ({ language, size }) => {
      const page = await server.browser.newPage({ viewport: size });
      await page.addInitScript(shell(language));
      await page.goto(server.origin);
      await page.locator('.login-content button').last().waitFor();
      await page.locator('.login-content button').last().click();
      await page.locator('.learning-article').first().waitFor();
      await expectTidy(page, '.learning-center', `help centre ${language} ${size.width}`);
      await page.locator('.learning-article[data-chapter="welcome"]').click();
      await page.locator('.learning-workspace[data-step="0"] .learning-spotlight:not([hidden])').waitFor();
      await expectTidy(page, '.learning-popover', `tour card ${language} ${size.width}`);
      await page.close();
    },
  );

  it.each(LANGUAGES.flatMap((language) => SIZES.map((size) => ({ language, size }))))(
    'the screen of a stored sign-in that is loading in $language at $size.width×$size.height',
    async ({ language, size }) => {
      const page = await server.browser.newPage({ viewport: size });
      // The service does not answer: the session stays loading.
      await page.addInitScript(shell(language).replace("if (command === 'api') {", "if (command === 'api') { return new Promise(() => {});"));
      await page.goto(server.origin);
      await page.locator('.session-connecting [role="status"]').waitFor();
      expect(await page.locator('.login').count()).toBe(0);
      await expectTidy(page, '.session-connecting', `connecting ${language} ${size.width}`);
      await page.close();
    },
  );

  it('draws the quality bars of the diagnostics summary in the quality’s colour', async () => {
    const page = await server.browser.newPage({ viewport: SIZES[0] });
    await page.goto(`${server.origin}/?tutorial=1&page=diagnostics`);
    await page.locator('.diagnostic-quality').waitFor();
    const bars = await page.evaluate(() => {
      const quality = document.querySelector('.diagnostic-quality')!;
      return {
        quality: quality.className,
        bars: [...quality.children].map((bar) => {
          const box = bar.getBoundingClientRect();
          return [Math.round(box.width), Math.round(box.height), getComputedStyle(bar).backgroundColor];
        }),
      };
    });
    expect(bars).toEqual({
      quality: 'diagnostic-quality quality-3',
      bars: [7, 11, 16].map((height) => [4, height, 'rgb(104, 213, 160)']),
    });
    await page.close();
  });

  it('opens a page at its top, not where the previous one was scrolled', async () => {
    const page = await server.browser.newPage({ viewport: SIZES[1] });
    await page.goto(`${server.origin}/?tutorial=1&page=diagnostics`);
    await page.locator('.diagnostic-summary').waitFor();
    await page.evaluate(() => window.scrollTo({ top: document.body.scrollHeight }));
    expect(await page.evaluate(() => window.scrollY)).toBeGreaterThan(200);
    await page.locator('[data-tour="nav-settings"]').click();
    await page.locator('.settings-content').waitFor();
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
    await page.close();
  });
});
