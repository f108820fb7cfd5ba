// @vitest-environment node
// The radio console in a real browser: off air on the tutorial sandbox, and
// on a native side double while it plays, with its library, its YouTube
// playlist dialog and a transfer, each as it looks and tidy in both
// languages at the window's default and smallest sizes.
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { layoutProblems, radioConsoleProblems } from './layoutCheck';
import { startPageServer, type PageServer } from './pageServer';
import { compareWithReference } from './pixelDifference';
import { radioShell, STATION, type RadioFixture } from './radioShell';

let server: PageServer;

beforeAll(async () => {
  server = await startPageServer();
}, 120_000);

afterAll(async () => {
  await server?.close();
});

const media = (id: string, title: string, source_type: string, duration_ms: number, file_size: number, gain_db = 0) => ({
  id,
  title,
  source_type,
  original_filename: `${id}.ogg`,
  duration_ms,
  file_size,
  sha256: `hash-${id}`,
  gain_db,
});

const LIBRARY = {
  media: [
    media('m-1', 'Morning briefing', 'LOCAL_FILE', 183_000, 4_300_000, 2),
    media('m-2', 'Convoy theme', 'YOUTUBE', 241_000, 3_900_000),
    media('m-3', 'Sector report', 'SHARED', 65_000, 800_000, -3),
  ],
  playlists: [{ id: 'pl-1', name: 'Night shift', items: ['m-2', 'm-3', 'gone'], repeat: true }],
};

const REGISSEURS = [
  { id: 'una', name: 'Una', is_me: true },
  { id: 'sam', name: 'Sam', is_me: false },
];

const PLAYING = {
  ...STATION,
  playback_state: 'PLAYING',
  source_kind: 'REGISSEUR',
  source_name: 'Una',
  source_is_me: true,
  current_title: 'Morning briefing',
  current_media_hash: 'hash-m-1',
  current_duration_ms: 183_000,
  current_position_ms: 42_000,
};

const SIZES = [
  { width: 1280, height: 850 },
  { width: 720, height: 540 },
];

async function radioPage(fixture: RadioFixture, viewport = { width: 1280, height: 1500 }): Promise<Page> {
  const page = await server.browser.newPage({ viewport });
  await page.addInitScript(radioShell({ library: LIBRARY, regisseurs: REGISSEURS, ...fixture }));
  await page.goto(server.origin);
  await page.locator('[data-tour="nav-radio"]').click();
  await page.locator('.radio-on-air').waitFor();
  // The library has arrived when its rows are drawn.
  await page.locator('.media-table tbody tr td input').first().waitFor();
  return page;
}

async function looksAsBefore(page: Page, target: Locator, name: string): Promise<void> {
  await page.evaluate('document.fonts.ready');
  const shot = await target.screenshot({ animations: 'disabled' });
  const reference = fileURLToPath(new URL(`./screenshots/screens/${name}.png`, import.meta.url));
  const { difference, where } = await compareWithReference(page, shot, reference);
  expect(difference, `the console now looks like ${where}`).toBeLessThan(0.002);
}

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([name, value]) => (window as unknown as { __emit: (e: unknown, p: unknown) => void }).__emit(name, value), [event, payload] as const);

const sent = (page: Page, command: string) =>
  page.evaluate(
    (name) => (window as unknown as { __calls: [string, unknown][] }).__calls.filter(([c]) => c === name).map(([, args]) => args),
    command,
  );

// Keeps the level coming, ten a second as the native side sends it, so the
// meter holds still for a screenshot however slow the machine is.
const holdLevel = (page: Page, rms: number, peak: number) =>
  page.evaluate(
    ([r, p]) => {
      const held = window as unknown as { __emit: (e: string, v: unknown) => void; __level?: ReturnType<typeof setInterval> };
      const send = () => held.__emit('radio-tx-level', { media_id: 'm-1', rms_dbfs: r, peak_dbfs: p });
      clearInterval(held.__level);
      send();
      held.__level = setInterval(send, 100);
    },
    [rms, peak] as const,
  );

const fill = (page: Page) => page.locator('.radio-tx-meter-fill').evaluate((element) => (element as HTMLElement).style.clipPath);

async function openYoutubeDialog(page: Page): Promise<string> {
  await page.getByRole('textbox', { name: 'YouTube' }).fill('https://www.youtube.com/playlist?list=PL-night');
  await page.locator('.youtube-analysis-button').click();
  await page.locator('.youtube-playlist-modal').waitFor();
  await expect.poll(() => sent(page, 'radio_youtube_metadata')).toHaveLength(1);
  const analysisId = ((await sent(page, 'radio_youtube_metadata')) as { analysisId: string }[])[0]!.analysisId;
  for (const index of [1, 2]) {
    await emit(page, 'youtube-analysis-progress', {
      analysis_id: analysisId,
      is_playlist: true,
      playlist_title: 'Night shift mix',
      entry: { id: `v${index}`, url: `https://www.youtube.com/watch?v=v${index}`, title: `Night track ${index}`, duration_ms: 200_000 + index * 1000, index },
    });
  }
  await page.locator('.youtube-playlist-entry').nth(1).waitFor();
  return analysisId;
}

async function openTransfer(page: Page): Promise<void> {
  await page.getByRole('combobox', { name: /operator|régisseur/i }).selectOption('sam');
  await page.locator('.media-table tbody tr').first().getByRole('button', { name: /Share|Partager/ }).click();
  await page.locator('.transfer-splash').waitFor();
  await emit(page, 'radio-transfer-progress', {
    direction: 'upload',
    transfer_id: 'tr-1',
    filename: 'm-1.ogg',
    bytes: 2_150_000,
    total: 4_300_000,
    phase: 'transferring',
  });
  await page.locator('.transfer-splash progress[value]').waitFor();
}

describe('the radio console in a browser', { timeout: 60_000 }, () => {
  it('shows the sandbox station off air and silent', async () => {
    const page = await server.browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(`${server.origin}/?tutorial=1&page=radio`);
    await page.locator('.radio-on-air').waitFor();
    expect(await page.locator('.on-air-indicator').innerText()).toBe('OFF AIR');
    expect(await page.locator('.radio-tx-meter .summary-row').innerText()).toMatch(/\u2212∞ dBFS.*\u2212∞ dBFS/);
    expect(await page.locator('.radio-tx-meter [role="meter"]').getAttribute('aria-valuenow')).toBe('-60');
    expect(await page.locator('.media-table tbody').innerText()).toBe('The library is empty. Add an audio file to start.');
    await looksAsBefore(page, page.locator('.page-content'), 'radio-off-air');
    await page.close();
  });

  it('plays: the meter follows the level, the timeline the progress, and Pause is offered', async () => {
    const page = await radioPage({ station: PLAYING });
    expect(await page.locator('.on-air-indicator.live').innerText()).toBe('ON AIR');
    expect(await page.locator('.radio-transport').innerText()).toMatch(/^Pause\s+Take control\s+Refresh$/);
    // The fill follows the level: −30 dBFS shows half the track, −12 four fifths.
    for (const [rms, hidden] of [[-30, 50], [-12, 20]] as const) {
      await holdLevel(page, rms, rms + 6);
      await expect.poll(() => fill(page)).toBe(`inset(0px ${hidden}% 0px 0px)`);
    }
    await emit(page, 'radio-progress', { media_id: 'm-1', revision: 3, position_ms: 61_000 });
    await expect.poll(() => page.locator('.radio-timeline > span').first().innerText()).toBe('1:01');
    await holdLevel(page, -18, -6);
    await expect.poll(() => page.locator('.radio-tx-meter .summary-row').innerText()).toMatch(/-18\.0 dBFS.*-6\.0 dBFS/);
    await looksAsBefore(page, page.locator('.radio-on-air'), 'radio-playing');
    await page.close();
  });

  it('shows the library beside a playlist card, its items listed', async () => {
    // Tall enough for the whole console, so no panel passes under the on-air one.
    const page = await radioPage({ station: PLAYING }, { width: 1280, height: 2400 });
    await page.locator('.playlist-card .playlist-title').click();
    await page.locator('.playlist-item').nth(2).waitFor();
    expect(await page.locator('.playlist-item').allInnerTexts()).toEqual([
      expect.stringMatching(/^1\. Convoy theme 4:01/),
      expect.stringMatching(/^2\. Sector report 1:05/),
      expect.stringMatching(/^3\. Radio media is not present on this machine\. —/),
    ]);
    expect(await page.locator('.media-table .gold').count()).toBe(1);
    await looksAsBefore(page, page.locator('.radio-console > section').nth(1), 'radio-library');
    await looksAsBefore(page, page.locator('.radio-console > section').nth(2), 'radio-playlists');
    await page.close();
  });

  it('fills the YouTube playlist dialog as the analysis finds entries', async () => {
    const page = await radioPage({ held: ['radio_youtube_metadata'] });
    const analysisId = await openYoutubeDialog(page);
    expect(await page.locator('.youtube-playlist-modal h2').innerText()).toBe('Night shift mix');
    await looksAsBefore(page, page.locator('.youtube-playlist-modal'), 'radio-youtube-dialog');
    const entries = [1, 2, 3].map((index) => ({ id: `v${index}`, url: `https://www.youtube.com/watch?v=v${index}`, title: `Night track ${index}`, duration_ms: 201_000, index }));
    await page.evaluate(
      ([id, list]) => (window as unknown as { __settle: (c: string, v: unknown) => void }).__settle('radio_youtube_metadata', {
        title: 'Night shift mix', duration_ms: 603_000, is_playlist: true, entry_count: 3, entries: list, analysis: id }),
      [analysisId, entries] as const,
    );
    await expect.poll(() => page.locator('.youtube-playlist-actions').innerText()).toMatch(/0 \/ 3 · Preloaded/);
    expect(await page.locator('.youtube-entry-download').count()).toBe(3);
    await page.close();
  });

  it('gives the preview of a single video the panel’s width for its title', async () => {
    const title = 'Evening convoy briefing, recorded at the northern relay with the full crew';
    const page = await radioPage({ replies: { radio_youtube_metadata: { title, duration_ms: 184_000, is_playlist: false, entry_count: 1, entries: [] } } });
    await page.getByRole('textbox', { name: 'YouTube' }).fill('https://www.youtube.com/watch?v=convoy');
    await page.locator('.youtube-analysis-button').click();
    const preview = page.locator('.youtube-preview strong');
    await expect.poll(() => preview.innerText()).toBe(title);
    const width = (locator: Locator) => locator.evaluate((e) => e.getBoundingClientRect().width);
    expect(await width(preview)).toBeGreaterThan((await width(page.locator('.youtube-import'))) / 2);
    // One line.
    expect(await preview.evaluate((e) => e.getBoundingClientRect().height)).toBeLessThan(30);
    await page.close();
  });

  it('follows a share in the transfer dialog', async () => {
    const page = await radioPage({ held: ['radio_share_media'] });
    await openTransfer(page);
    expect(await page.locator('.transfer-progress-copy').innerText()).toBe('Transferring · 2.1 MB / 4.1 MB');
    await looksAsBefore(page, page.locator('.transfer-splash'), 'radio-transfer');
    expect(await sent(page, 'radio_share_media')).toEqual([{ mediaId: 'm-1', recipientUserId: 'sam' }]);
    await page.evaluate(() => (window as unknown as { __settle: (c: string, v: unknown) => void }).__settle('radio_share_media', null));
    await page.locator('.transfer-splash button.primary').click();
    await page.locator('.transfer-splash').waitFor({ state: 'detached' });
    await page.close();
  });

  it('draws a long library near the view only, and a row drawn on scrolling plays its media', async () => {
    const many = Array.from({ length: 200 }, (_, i) => media(`m-${i}`, `Media ${i}`, 'LOCAL_FILE', 60_000, 1_000_000));
    const page = await radioPage({ library: { media: many, playlists: [] } }, { width: 1280, height: 850 });
    const drawn = () => page.locator('.media-table tbody tr:has(input)').count();
    const height = () => page.locator('.media-table').evaluate((table) => table.getBoundingClientRect().height);
    await expect.poll(drawn).toBeGreaterThan(0);
    expect(await drawn()).toBeLessThan(100);
    // What stands for the rows not drawn is as tall as they are, so the
    // page does not jump as they come and go.
    const before = await height();
    await page.locator('.media-table tbody').last().evaluate((body) => body.scrollIntoView());
    const last = page.locator('.media-table tr', { hasText: 'Media 199' });
    await last.getByRole('button', { name: 'Play now' }).click();
    await expect.poll(() => sent(page, 'radio_play')).toEqual([{ mediaId: 'm-199' }]);
    expect(Math.abs((await height()) - before)).toBeLessThan(2);
    expect(await page.locator('.media-table tr', { hasText: 'Media 30' }).count()).toBe(0);
    await page.close();
  });

  it('keeps the page where it was scrolled while the bar comes and goes', async () => {
    const many = Array.from({ length: 40 }, (_, i) => media(`m-${i}`, `Media ${i}`, 'LOCAL_FILE', 60_000, 1_000_000));
    const page = await radioPage({ station: PLAYING, library: { media: many, playlists: [] } }, SIZES[0]);
    const content = page.locator('.page-content');
    // Each step is read after two frames, once the page has settled.
    const at = (top: number) =>
      content.evaluate(
        (element, wanted) =>
          new Promise<{ top: number; bar: boolean; gone: boolean }>((resolve) => {
            element.scrollTo({ top: wanted });
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                const edge = element.getBoundingClientRect().top + element.clientTop;
                resolve({
                  top: element.scrollTop,
                  bar: element.querySelector('.radio-on-air-bar') !== null,
                  gone: element.querySelector('.radio-on-air')!.getBoundingClientRect().bottom < edge,
                });
              }),
            );
          }),
        top,
      );
    const panelEnd = await content.evaluate((element) => (element.querySelector('.radio-on-air') as HTMLElement).offsetHeight);
    const steps = [0, 1, 5, 20, 60, panelEnd - 20, panelEnd + 10, panelEnd + 40, panelEnd + 41, panelEnd + 200, panelEnd + 39, panelEnd, 3];
    const seen = [];
    for (const top of steps) seen.push({ wanted: top, ...(await at(top)) });
    expect(seen.filter((step) => Math.abs(step.top - step.wanted) > 1 || step.bar !== step.gone)).toEqual([]);
    expect(seen.some((step) => step.bar)).toBe(true);
    await page.close();
  });

  it('shows the bar of the panel once it has scrolled away', async () => {
    const many = Array.from({ length: 40 }, (_, i) => media(`m-${i}`, `Media ${i}`, 'LOCAL_FILE', 60_000, 1_000_000));
    const page = await radioPage({ station: PLAYING, library: { media: many, playlists: [] } }, SIZES[0]);
    await page.locator('.page-content').evaluate((element) => element.scrollTo({ top: 900 }));
    await page.locator('.radio-on-air-bar').waitFor();
    await holdLevel(page, -18, -6);
    await expect.poll(() => page.locator('.radio-on-air-bar .radio-tx-meter-track').getAttribute('aria-valuenow')).toBe('-18');
    expect(await page.locator('.radio-on-air-bar button').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')))).toEqual([
      'Pause',
      'Take control',
      'Refresh',
    ]);
    await looksAsBefore(page, page.locator('.radio-on-air-bar'), 'radio-bar');
    const clear = () =>
      page.evaluate(() => {
        const bar = document.querySelector('.radio-on-air-bar')?.getBoundingClientRect();
        return bar !== undefined && document.querySelector('.youtube-import input')!.getBoundingClientRect().top >= bar.bottom;
      });
    // A field under the bar, reached with the keyboard, comes out from
    // under it.
    await page.locator('.page-content').evaluate((element) => {
      const field = element.querySelector('.youtube-import input')!.getBoundingClientRect();
      element.scrollTop += field.top - (element.getBoundingClientRect().top + element.clientTop) - 10;
    });
    await expect.poll(clear).toBe(false);
    await page.getByRole('textbox', { name: 'YouTube' }).focus();
    await expect.poll(clear).toBe(true);
    await page.close();
  });

  const tidy = ['en', 'fr'].flatMap((language) => SIZES.map((size) => ({ language, size })));
  it.each(tidy)('keeps its texts in their boxes in $language at $size.width×$size.height', async ({ language, size }) => {
    const page = await radioPage(
      { language, station: { ...PLAYING, automation_suspended: true }, held: ['radio_youtube_metadata', 'radio_share_media'] },
      size,
    );
    await page.locator('.playlist-card .playlist-title').click();
    await page.locator('.playlist-item').first().waitFor();
    const check = async (root: string, where: string) => {
      await page.evaluate('document.fonts.ready');
      expect(await page.evaluate(layoutProblems, root), where).toEqual([]);
    };
    const content = page.locator('.page-content');
    const consoleProblems = () => page.evaluate(radioConsoleProblems);
    await content.evaluate((element) => element.scrollTo({ top: 0 }));
    await expect.poll(() => page.locator('.radio-on-air-bar').count()).toBe(0);
    await check('.app-shell', 'console');
    expect(await consoleProblems(), 'console').toEqual([]);
    // Scrolled, a one-row bar of the panel stays on top; each panel below
    // it is checked on its own, as the bar covers what passes under.
    await content.evaluate((element) => element.scrollTo({ top: element.scrollHeight }));
    await page.locator('.radio-on-air-bar').waitFor();
    await check('.radio-on-air-bar', 'on-air bar');
    expect(await consoleProblems(), 'scrolled console').toEqual([]);
    for (const panel of [2, 3, 4]) await check(`.radio-console > section:nth-of-type(${panel})`, `panel ${panel}`);
    await openYoutubeDialog(page);
    await check('.youtube-playlist-modal', 'YouTube dialog');
    await page.locator('.youtube-playlist-modal .icon-button').click();
    await openTransfer(page);
    await check('.transfer-splash', 'transfer dialog');
    await page.close();
  });
});
