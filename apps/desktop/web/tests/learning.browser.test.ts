// @vitest-environment node
// The help centre and a whole tour in a real browser: the tour's frame runs
// this page on the tutorial sandbox, at the smallest window size.
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startPageServer, type PageServer } from './pageServer';
import { compareWithReference } from './pixelDifference';
import { radioShell } from './radioShell';

let server: PageServer;

beforeAll(async () => {
  server = await startPageServer();
}, 120_000);

afterAll(async () => {
  await server?.close();
});

// The smallest size of the main window.
const SMALLEST = { width: 720, height: 540 };
// How long a step's target may take to appear.
const TARGET_LIMIT_MS = 12_000;

// A ready native side with a signed-in user and no organisation; it records
// the progress the page sends and answers like the backend.
const SHELL = `
  window.__ZORVEL_SHELL__ = true;
  window.__saved = [];
  window.__ZORVEL__ = {
    windowLabel: 'main',
    invoke(command, args) {
      if (command === 'preferences') return Promise.resolve({ language: 'en', bindings: [], network_settings: {},
        participant_volumes: {}, organization: null, active_network: null, overlay: 'HIDDEN',
        overlay_options: { locked: true }, dsp: { gain: 1 }, mode: 'HOLD' });
      if (command === 'api') {
        if (args.path === '/api/v1/me') return Promise.resolve({ id: 'u1', name: 'Una', tutorial_progress: null });
        if (args.path === '/api/v1/me/tutorials') {
          window.__saved.push(args.body);
          return Promise.resolve({ client: { chapters: { [args.body.chapter]: { status: args.body.status } } } });
        }
        return Promise.resolve([]);
      }
      if (command === 'audio_devices') return Promise.resolve([]);
      return Promise.resolve(null);
    },
    listen() { return Promise.resolve(() => {}); },
  };
`;

// The layout the help sheet gives the workspace, spotlight and popover, so the
// engine's placement is measured on the boxes it really positions.
const WORKSPACE_LAYOUT = `
  .learning-workspace { position: fixed; inset: 0; z-index: 100; display: flex; flex-direction: column; }
  .desktop-frame .learning-workspace { top: 32px; }
  .learning-sandbox-notice { margin: 0; padding: 6px 16px; }
  .learning-workspace > iframe { flex: 1; min-height: 0; margin: 0 4px 4px; border: 0; }
  .learning-spotlight { position: fixed; z-index: 101; border: 2px solid #f0c978; pointer-events: none; }
  .learning-popover { position: fixed; z-index: 102; width: min(365px, calc(100vw - 24px)); max-height: min(70vh, 640px);
    overflow-y: auto; padding: 18px; background: #111315; color: #f4ebdd; }
`;

type Box = { left: number; top: number; right: number; bottom: number };

async function boxes(page: Page): Promise<{ spotlight: Box; popover: Box }> {
  return page.evaluate(() => {
    const rect = (selector: string) => {
      const r = document.querySelector(selector)!.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    return { spotlight: rect('.learning-spotlight'), popover: rect('.learning-popover') };
  });
}

function onScreen(box: Box): boolean {
  return box.left >= 0 && box.top >= 0 && box.right <= SMALLEST.width && box.bottom <= SMALLEST.height;
}

// Waits for step `index` of the shown chapter to find its target.
async function stepFound(page: Page, index: number): Promise<void> {
  await page.locator(`.learning-workspace[data-step="${index}"] .learning-spotlight:not([hidden])`).waitFor({
    timeout: TARGET_LIMIT_MS,
  });
  expect(await page.locator('.learning-error').isHidden()).toBe(true);
  const { spotlight, popover } = await boxes(page);
  expect(onScreen(spotlight), JSON.stringify(spotlight)).toBe(true);
  expect(onScreen(popover), JSON.stringify(popover)).toBe(true);
}

describe('help centre and tours in a browser', { timeout: 90_000 }, () => {
  it('finds a chapter and runs it whole in the tutorial frame, recording it', async () => {
    const page = await server.browser.newPage({ viewport: SMALLEST });
    await page.addInitScript(SHELL);
    await page.goto(server.origin);
    await page.addStyleTag({ content: WORKSPACE_LAYOUT });
    await page.getByRole('button', { name: 'Help & tutorials' }).click();
    const centre = page.locator('.learning-center');
    await centre.waitFor();
    await centre.getByRole('searchbox').fill('HEADPHONES');
    expect(await centre.locator('.learning-article').allTextContents()).toEqual([
      'Microphone and headphonesChoose the devices that capture your voice and play incoming audio.',
    ]);
    await centre.locator('.learning-article').click();

    const frame = page.frameLocator('.learning-workspace-frame');
    const src = await page.locator('.learning-workspace-frame').getAttribute('src');
    expect(new URL(src!).search).toMatch(
      /^\?tutorial=1&page=settings&tab=audio&lang=en&organization=Tutorial_Org-\d{3}&radio=0&user=Una$/,
    );
    // Said to be a demonstration above the frame, and the sandbox calls the user by their own name.
    expect(await page.getByRole('note').textContent()).toContain('fictional demonstration');
    expect(await frame.locator('.identity strong').textContent()).toBe('Una');
    const next = page.locator('.learning-popover button.primary');
    const progress = page.locator('.learning-popover footer small');

    await stepFound(page, 0);
    expect(await progress.textContent()).toBe('1/1 · Step 1/4');
    expect(await next.isDisabled()).toBe(true);
    await frame.locator('body').evaluate(() => document.fonts.ready);
    await page.evaluate('document.fonts.ready');
    await page.waitForTimeout(100);
    const shot = await page.screenshot({ animations: 'disabled', mask: [frame.locator('.sidebar-organization')] });
    const reference = fileURLToPath(new URL('./screenshots/tour-audio-first-step.png', import.meta.url));
    const { difference, where } = await compareWithReference(page, shot, reference);
    expect(difference, `the tour now looks like ${where}`).toBeLessThan(0.002);

    // Clicks move on by themselves; changes wait for Continue.
    await frame.locator('[data-tour="nav-settings"]').click();
    await stepFound(page, 1);
    await frame.locator('[data-tour="tab-audio"]').click();
    await stepFound(page, 2);
    expect(await next.isDisabled()).toBe(true);
    await frame.locator('[data-tour="input"]').selectOption({ index: 1 });
    await expect.poll(() => next.isEnabled()).toBe(true);
    await next.click();
    await stepFound(page, 3);
    expect(await next.textContent()).toBe('Finish this tutorial');
    await frame.locator('[data-tour="output"]').selectOption({ index: 1 });
    await next.click();

    // Back in the help centre, the chapter recorded and marked.
    await centre.waitFor();
    expect(await page.evaluate('window.__saved')).toEqual([{ track: 'client', chapter: 'audio', status: 'completed' }]);
    expect(await centre.locator('[data-chapter="audio"] small').textContent()).toBe('Completed · replay available');
    await page.close();
  });

  it('runs the radio chapter to its end for an organisation that may run the radio', async () => {
    const page = await server.browser.newPage({ viewport: SMALLEST });
    await page.addInitScript(radioShell());
    await page.goto(server.origin);
    await page.addStyleTag({ content: WORKSPACE_LAYOUT });
    // The rail of the smallest window shows the help entry as its first icon.
    await page.locator('.sidebar nav button').first().click();
    await page.locator('.learning-article[data-chapter="radio"]').click();
    const src = await page.locator('.learning-workspace-frame').getAttribute('src');
    expect(new URL(src!).searchParams.get('radio')).toBe('1');
    const frame = page.frameLocator('.learning-workspace-frame');
    const next = page.locator('.learning-popover button.primary');

    await stepFound(page, 0);
    await frame.locator('[data-tour="nav-radio"]').click();
    await stepFound(page, 1);
    await next.click();
    await stepFound(page, 2);
    expect(await next.isDisabled()).toBe(true);
    await frame.locator('.radio-output-controls input[type="range"]').focus();
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => next.isEnabled()).toBe(true);
    expect(await next.textContent()).toBe('Finish this tutorial');
    await next.click();

    await page.locator('.learning-center').waitFor();
    const saved = await page.evaluate(() =>
      (window as unknown as { __calls: [string, { path?: string; body?: unknown }][] }).__calls
        .filter(([command, args]) => command === 'api' && args.path === '/api/v1/me/tutorials')
        .map(([, args]) => args.body),
    );
    expect(saved).toEqual([{ track: 'client', chapter: 'radio', status: 'completed' }]);
    await page.close();
  });

  it('leaves for the real page when the frame’s navigation points elsewhere', async () => {
    const page = await server.browser.newPage({ viewport: SMALLEST });
    await page.addInitScript(SHELL);
    await page.goto(server.origin);
    await page.addStyleTag({ content: WORKSPACE_LAYOUT });
    await page.getByRole('button', { name: 'Help & tutorials' }).click();
    await page.locator('.learning-article[data-chapter="audio"]').click();
    await stepFound(page, 0);
    await page.frameLocator('.learning-workspace-frame').locator('[data-tour="nav-diagnostics"]').click();
    await page.locator('.learning-workspace').waitFor({ state: 'detached' });
    expect(await page.evaluate('window.__saved')).toEqual([]);
    await page.close();
  });
});
