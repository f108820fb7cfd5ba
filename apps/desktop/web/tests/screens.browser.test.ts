// @vitest-environment node
// The network, settings and diagnostics pages in a real browser, on the
// tutorial sandbox: each page and tab as it looks, the keys of the network
// tabs, and the overlay tab acting without a Save.
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startPageServer, type PageServer } from './pageServer';
import { compareWithReference } from './pixelDifference';

let server: PageServer;

beforeAll(async () => {
  server = await startPageServer();
}, 120_000);

afterAll(async () => {
  await server?.close();
});

async function sandbox(query: string): Promise<Page> {
  const page = await server.browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`${server.origin}/?tutorial=1&${query}`);
  return page;
}

const SCREENS: { name: string; query: string; ready: string; before?: (page: Page) => Promise<void> }[] = [
  { name: 'communications-general', query: 'page=communications', ready: '.network-table' },
  {
    name: 'communications-collaborative',
    query: 'page=communications',
    ready: '.network-empty',
    before: (page) => page.getByRole('tab', { name: 'Collaborative' }).click(),
  },
  { name: 'events', query: 'page=operation', ready: '.operation-card' },
  { name: 'joined-networks', query: 'page=joined_networks', ready: '.joined-network-entry' },
  ...['audio', 'controls', 'interface', 'overlay', 'updates'].map((tab) => ({
    name: `settings-${tab}`,
    query: `page=settings&tab=${tab}`,
    ready: '.settings-content',
  })),
  { name: 'diagnostics', query: 'page=diagnostics', ready: '.diagnostic-summary' },
];

describe('the pages in a browser', { timeout: 30_000 }, () => {
  it.each(SCREENS)('$name looks as it did', async ({ name, query, ready, before }) => {
    const page = await sandbox(query);
    if (before) await before(page);
    await page.locator(ready).first().waitFor();
    await page.evaluate('document.fonts.ready');
    const shot = await page.locator('.page-content').screenshot({ animations: 'disabled' });
    const reference = fileURLToPath(new URL(`./screenshots/screens/${name}.png`, import.meta.url));
    const { difference, where } = await compareWithReference(page, shot, reference);
    expect(difference, `the page now looks like ${where}`).toBeLessThan(0.002);
    await page.close();
  });

  it('moves between the network tabs with the keys, the focus following', async () => {
    const page = await sandbox('page=communications');
    const general = page.locator('#voice-network-tab-GENERAL');
    const collaborative = page.locator('#voice-network-tab-COLLABORATIVE');
    await general.focus();
    const focused = () => page.evaluate('document.activeElement?.id');
    const steps: [string, string][] = [
      ['ArrowRight', 'voice-network-tab-COLLABORATIVE'],
      ['ArrowRight', 'voice-network-tab-GENERAL'],
      ['End', 'voice-network-tab-COLLABORATIVE'],
      ['Home', 'voice-network-tab-GENERAL'],
      ['ArrowLeft', 'voice-network-tab-COLLABORATIVE'],
    ];
    for (const [key, id] of steps) {
      await page.keyboard.press(key);
      expect([key, await focused()]).toEqual([key, id]);
    }
    expect(await collaborative.getAttribute('aria-selected')).toBe('true');
    expect(await collaborative.getAttribute('tabindex')).toBe('0');
    expect(await general.getAttribute('tabindex')).toBe('-1');
    expect(await page.locator('#voice-networks-panel').getAttribute('aria-labelledby')).toBe('voice-network-tab-COLLABORATIVE');
    // Tab leaves the tab list for the panel, not the other tab.
    await page.keyboard.press('Tab');
    expect(await focused()).not.toBe('voice-network-tab-GENERAL');
    await page.close();
  });

  it('switches the settings tabs by clicking, each marked active in turn', async () => {
    const page = await sandbox('page=settings');
    for (const tab of ['controls', 'interface', 'overlay', 'updates', 'audio']) {
      await page.locator(`[data-tour="tab-${tab}"]`).click();
      expect(await page.locator('.settings-tabs .active').getAttribute('data-tour')).toBe(`tab-${tab}`);
      expect(await page.locator('.settings-save-row').count()).toBe(['overlay', 'updates'].includes(tab) ? 0 : 1);
    }
    await page.close();
  });

  it('acts live on the overlay tab: shown, customised, changed and finished without a Save', async () => {
    const page = await sandbox('page=settings&tab=overlay');
    const opacity = page.getByRole('slider').nth(1);
    const customise = page.getByRole('button', { name: 'Customize and move overlay' });
    expect(await customise.isDisabled()).toBe(true);
    await page.getByRole('checkbox', { name: 'Show overlay' }).check();
    expect(await opacity.isDisabled()).toBe(true);
    await customise.click();
    expect(await opacity.isDisabled()).toBe(false);
    await opacity.focus();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect(await page.locator('.settings-content').textContent()).toContain('Opacity · 80 %');
    await page.getByRole('spinbutton').first().fill('140');
    expect(await page.getByRole('spinbutton').first().inputValue()).toBe('140');
    await page.getByRole('button', { name: 'Finish customization' }).click();
    expect(await opacity.isDisabled()).toBe(true);
    expect(await page.locator('.settings-content').textContent()).toContain('Opacity · 80 %');
    expect(await page.locator('.settings-save-row').count()).toBe(0);
    await page.close();
  });
});
