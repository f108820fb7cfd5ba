// @vitest-environment node
// The built page in a real browser, served the way the program serves it:
// fixed asset names, unknown paths answered with the page, and the page's
// policy allowing only its own origin plus the digests of its three scripts.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startPageServer, type PageServer } from './pageServer';

const HELP_STYLE = '/assets/LearningPanel-BW-hkXYf.css';
const reference = (name: string) => fileURLToPath(new URL(`./screenshots/${name}.png`, import.meta.url));
// One width inside each band of the breakpoints these screens change at.
const WIDTHS = [1280, 1000, 900, 640];
// Done with the tours, so none is offered over the screens.
const USER = { id: 'u1', name: 'Una', discord_id: '1', avatar: null, tutorial_progress: { client: { completed: true } } };
const ORGANIZATION = {
  id: '00000000-0000-4000-8000-000000000001',
  name: 'Northwind',
  service_available: true,
  client_access: true,
  capabilities: [],
  branding: { client_enabled: true, accent: '#3fa7ff' },
};

let server: PageServer;

// A shell object that records what the page sends and answers like a ready
// native side with nobody signed in, or with `user` signed in and no
// organisation.
const fakeShell = (user: unknown = null, organizations: unknown[] = [], preferences: Record<string, unknown> = {}) => `
  window.__calls = [];
  window.__ZORVEL_SHELL__ = true;
  const user = ${JSON.stringify(user)};
  const organizations = ${JSON.stringify(organizations)};
  const overrides = ${JSON.stringify(preferences)};
  window.__ZORVEL__ = {
    windowLabel: 'main',
    invoke(command, args) {
      window.__calls.push([command, args]);
      if (command === 'preferences') return Promise.resolve({ language: 'en', bindings: [], network_settings: {},
        participant_volumes: {}, organization: null, active_network: null, overlay: 'HIDDEN',
        overlay_options: { locked: true }, dsp: { gain: 1 }, mode: 'HOLD', setup_completed: false, compact: false,
        high_contrast: false, reduced_motion: false, input: null, output: null, open_zorvel_token: null, ...overrides });
      if (command === 'api') {
        if (!user) return Promise.reject('session_required');
        if (args.path === '/api/v1/me') return Promise.resolve(user);
        if (args.path === '/api/v1/me/organizations') return Promise.resolve(organizations);
        return Promise.resolve([]);
      }
      if (command === 'audio_devices') return Promise.resolve([]);
      if (command === 'connection_quality') return Promise.resolve(1);
      return Promise.resolve(null);
    },
    listen() { return Promise.resolve(() => {}); },
  };
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
  // What the document held when the help panel first appeared.
  new MutationObserver(() => {
    const panel = document.querySelector('.learning-center');
    if (!panel || window.__panelSeen) return;
    const link = document.querySelector('link[rel="stylesheet"][href$="${HELP_STYLE}"]');
    window.__panelSeen = {
      linked: !!link,
      crossorigin: link ? link.getAttribute('crossorigin') : null,
      loaded: !!(link && link.sheet),
    };
  }).observe(document, { childList: true, subtree: true });
`;

const WATCH_POLICY =
  "window.__violations = []; document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));";

async function openPage(init: string | null, path = '/', width = 1280): Promise<Page> {
  const page = await server.browser.newPage({ viewport: { width, height: 800 } });
  await page.addInitScript(init ?? WATCH_POLICY);
  await page.goto(`${server.origin}${path}`);
  return page;
}

// Share of pixels that differ by more than a little between two PNG images,
// measured by the browser's own decoder.
async function pixelDifference(page: Page, actual: Buffer, expected: Buffer): Promise<number> {
  return page.evaluate(
    async ([a, b]) => {
      const pixels = async (data: string) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(image, 0, 0);
        return context.getImageData(0, 0, image.width, image.height);
      };
      const [left, right] = await Promise.all([pixels(a), pixels(b)]);
      if (left.width !== right.width || left.height !== right.height) return 1;
      let differing = 0;
      for (let i = 0; i < left.data.length; i += 4) {
        for (let c = 0; c < 3; c += 1) {
          if (Math.abs(left.data[i + c]! - right.data[i + c]!) > 40) {
            differing += 1;
            break;
          }
        }
      }
      return differing / (left.width * left.height);
    },
    [actual.toString('base64'), expected.toString('base64')] as const,
  );
}

beforeAll(async () => {
  server = await startPageServer({ slow: { [HELP_STYLE]: 400 } });
}, 300_000);

afterAll(async () => {
  await server?.close();
});

describe('built page in a browser', { timeout: 30_000 }, () => {
  it('runs under its policy and shows the sign-in screen of a ready native side', async () => {
    const page = await openPage(fakeShell());
    await page.getByRole('button', { name: 'Continue with Discord' }).waitFor();
    const calls = ((await page.evaluate('window.__calls.map(([c]) => c)')) as string[]).filter((c) => !c.startsWith('plugin:'));
    expect(calls[0]).toBe('wait_for_native');
    expect(calls.filter((c) => c === 'wait_for_native')).toHaveLength(1);
    expect(calls).toEqual(expect.arrayContaining(['check_update', 'preferences', 'api', 'initialize_audio']));
    expect(await page.locator('.desktop-frame > .window-titlebar').count()).toBe(1);
    expect(await page.evaluate('window.__violations')).toEqual([]);
    await page.close();
  });

  it('asks for the desktop app outside the shell', async () => {
    const page = await openPage(null);
    const notice = page.getByRole('status');
    await notice.waitFor();
    expect(await notice.textContent()).toBe('Open the ZORVEL desktop app to connect Discord and your devices.');
    expect(await page.locator('.window-titlebar').count()).toBe(0);
    await page.close();
  });

  it('links the help style sheet and waits for it before the help chunk runs, once', async () => {
    const page = await openPage(fakeShell({ id: 'u1', name: 'Una' }));
    const help = page.getByRole('button', { name: 'Help & tutorials' });
    await help.click();
    await page.locator('.learning-center').waitFor();
    expect(await page.evaluate('window.__panelSeen')).toEqual({
      linked: true,
      crossorigin: '',
      loaded: true,
    });
    await page.locator('.learning-center').getByRole('button', { name: 'Return to Zorvel' }).click();
    await help.click();
    await page.locator('.learning-center').waitFor();
    expect(await page.locator(`link[href$="${HELP_STYLE}"]`).count()).toBe(1);
    expect(await page.evaluate('window.__violations')).toEqual([]);
    await page.close();
  });

  it('loads the window chunk for the window buttons and names the window', async () => {
    server.requests.length = 0;
    const page = await openPage(fakeShell());
    await page.getByRole('button', { name: 'Continue with Discord' }).waitFor();
    await page.getByRole('button', { name: 'Minimize' }).click();
    await page.getByRole('button', { name: 'Maximize' }).click();
    await expect
      .poll(() => page.evaluate('window.__calls.map(([c]) => c).filter((c) => c.startsWith("plugin:window|"))'))
      .toEqual([
        'plugin:window|is_maximized',
        'plugin:window|minimize',
        'plugin:window|toggle_maximize',
        'plugin:window|is_maximized',
      ]);
    expect(await page.evaluate('window.__calls.find(([c]) => c === "plugin:window|minimize")[1]')).toEqual({ label: 'main' });
    expect(server.requests.filter((r) => r === '/assets/window-lofinRs5.js')).toHaveLength(1);
    await page.close();
  });

  it('draws the title bar before its script runs, where the shell then draws it', async () => {
    // The middle of the bar and the row under it, where the shell's bar holds
    // neither the title nor the buttons.
    const clip = { x: 400, y: 0, width: 480, height: 48 };
    const context = await server.browser.newContext({ javaScriptEnabled: false, viewport: { width: 1280, height: 800 } });
    const bare = await context.newPage();
    await bare.goto(`${server.origin}/`);
    const before = await bare.screenshot({ clip });
    await context.close();

    const page = await openPage(fakeShell());
    await page.getByRole('button', { name: 'Continue with Discord' }).waitFor();
    expect(await page.evaluate("getComputedStyle(document.getElementById('root'), '::before').content")).toBe('none');
    const after = await page.screenshot({ clip });
    expect(await pixelDifference(page, before, after)).toBeLessThan(0.01);
    await page.close();
  });

  it('answers any path with the page', async () => {
    const page = await openPage(fakeShell(), '/some/deep/route');
    await page.getByRole('button', { name: 'Continue with Discord' }).waitFor();
    await page.close();
  });
});

describe('tutorial mode in a browser', { timeout: 30_000 }, () => {
  it('shows the sandbox organisation and its networks, and reaches no shell', async () => {
    const page = await openPage(fakeShell(), '/?tutorial=1');
    await page.locator('.network-table').waitFor();
    expect(await page.locator('.sidebar-organization option:checked').textContent()).toBe('Tutorial_Org-314');
    expect(await page.locator('.network-name-button').allTextContents()).toEqual(['Command', 'Support']);
    expect(await page.locator('.transmission-network strong').textContent()).toBe('Command');
    expect(await page.locator('.app-shell').getAttribute('data-tutorial')).toBe('true');
    expect(await page.evaluate('window.__calls')).toEqual([]);
    await page.close();
  });

  it('follows the address: its organisation name, language and page', async () => {
    const page = await openPage(null, '/?tutorial=1&organization=Tutorial_Org-512&lang=fr&page=diagnostics&radio=0');
    await page.locator('.diagnostics-page').waitFor();
    expect(await page.locator('.sidebar-organization option:checked').textContent()).toBe('Tutorial_Org-512');
    expect(await page.locator('.page-content h1').textContent()).toBe('Diagnostics');
    expect(await page.locator('[data-tour="nav-radio"]').count()).toBe(0);
    expect(await page.evaluate('document.documentElement.lang')).toBe('fr');
    await page.close();
  });

});

// Compares a screenshot with its kept reference, writing the reference when
// asked to (ZORVEL_UPDATE_SCREENSHOTS=1) or when there is none yet.
async function looksAsBefore(page: Page, name: string): Promise<void> {
  await page.evaluate('document.fonts.ready');
  const shot = await page.screenshot({ animations: 'disabled' });
  const file = reference(name);
  if (process.env.ZORVEL_UPDATE_SCREENSHOTS === '1' || !existsSync(file)) {
    writeFileSync(file, shot);
    if (process.env.ZORVEL_UPDATE_SCREENSHOTS !== '1') throw new Error(`no reference screenshot; wrote ${file}`);
  }
  const difference = await pixelDifference(page, shot, readFileSync(file));
  const actual = join(tmpdir(), `zorvel-${name}.actual.png`);
  if (difference >= 0.002) writeFileSync(actual, shot);
  expect(difference, `the page now looks like ${actual}`).toBeLessThan(0.002);
}

describe('the screens at each breakpoint', { timeout: 60_000 }, () => {
  it.each(WIDTHS)('the sandbox main screen at %ipx', async (width) => {
    const page = await openPage(null, '/?tutorial=1', width);
    await page.locator('.network-table').waitFor();
    await looksAsBefore(page, `main-${width}`);
    await page.close();
  });

  it.each(WIDTHS)('the sign-in screen at %ipx', async (width) => {
    const page = await openPage(fakeShell(), '/', width);
    await page.getByRole('button', { name: 'Continue with Discord' }).waitFor();
    expect(await page.locator('.login-art').isVisible()).toBe(width > 700);
    await looksAsBefore(page, `sign-in-${width}`);
    await page.close();
  });

  it.each(WIDTHS)('the setup screen at %ipx', async (width) => {
    const page = await openPage(fakeShell(USER, [ORGANIZATION]), '/', width);
    await page.locator('main.setup').waitFor();
    await looksAsBefore(page, `setup-${width}`);
    await page.close();
  });

  it('narrows the sidebar to icons at 950px and hides the speaker strip at 700px', async () => {
    const page = await openPage(null, '/?tutorial=1', 900);
    await page.locator('.network-table').waitFor();
    const look = () =>
      page.evaluate(() => ({
        sidebar: document.querySelector('.sidebar')!.getBoundingClientRect().width,
        label: getComputedStyle(document.querySelector('.sidebar nav button span')!).display,
        strip: getComputedStyle(document.querySelector('.speaker-strip')!).display,
      }));
    expect(await look()).toEqual({ sidebar: 80, label: 'none', strip: 'flex' });
    await page.setViewportSize({ width: 640, height: 800 });
    expect((await look()).strip).toBe('none');
    await page.close();
  });
});

describe('the states of the body', { timeout: 30_000 }, () => {
  const shell = (preferences: Record<string, unknown>) =>
    openPage(fakeShell(USER, [ORGANIZATION], { organization: ORGANIZATION.id, setup_completed: true, ...preferences }));

  it('high contrast wins over the organisation colours', async () => {
    const page = await shell({ high_contrast: true });
    await page.locator('.app-shell').waitFor();
    const colours = await page.evaluate(() => ({
      root: document.documentElement.style.getPropertyValue('--gold'),
      body: getComputedStyle(document.body).getPropertyValue('--gold').trim(),
      active: getComputedStyle(document.querySelector('.sidebar nav button.active')!).color,
      background: getComputedStyle(document.body).backgroundColor,
    }));
    expect(colours).toEqual({ root: '#3fa7ff', body: '#ffe2a0', active: 'rgb(255, 226, 160)', background: 'rgb(0, 0, 0)' });
    await page.close();
  });

  it('reduced motion stops the spinner and the meters’ transitions', async () => {
    const motion = async (preferences: Record<string, unknown>) => {
      const page = await shell(preferences);
      await page.locator('.app-shell').waitFor();
      const look = await page.evaluate(() => {
        const spinner = document.body.appendChild(document.createElement('span'));
        spinner.className = 'analysis-spinner';
        const threshold = document.body.appendChild(document.createElement('div'));
        threshold.className = 'voice-threshold';
        const level = threshold.appendChild(document.createElement('div'));
        level.className = 'voice-threshold-level';
        return {
          spinner: getComputedStyle(spinner).animationName,
          level: getComputedStyle(level).transitionDuration,
          scroll: getComputedStyle(document.documentElement).scrollBehavior,
        };
      });
      await page.close();
      return look;
    };
    expect(await motion({})).toEqual({ spinner: 'zorvel-spin', level: '0.06s', scroll: 'auto' });
    expect(await motion({ reduced_motion: true })).toEqual({ spinner: 'none', level: '0s', scroll: 'auto' });
  });

  it('compact mode drops the sidebar and tightens the page', async () => {
    const page = await shell({ compact: true });
    await page.locator('.app-shell').waitFor();
    const look = await page.evaluate(() => ({
      sidebar: getComputedStyle(document.querySelector('.sidebar')!).display,
      columns: getComputedStyle(document.querySelector('.app-shell')!).gridTemplateColumns.split(' ').length,
      padding: getComputedStyle(document.querySelector('.page-content')!).padding,
    }));
    expect(look).toEqual({ sidebar: 'none', columns: 1, padding: '20px' });
    await page.close();
  });

  it('keeps the title bar above the modals and the update splash', async () => {
    const page = await shell({});
    await page.locator('.app-shell').waitFor();
    const levels = await page.evaluate(() => {
      const level = (className: string) => {
        const element = document.body.appendChild(document.createElement('div'));
        element.className = className;
        return Number(getComputedStyle(element).zIndex);
      };
      return {
        bar: Number(getComputedStyle(document.querySelector('.window-titlebar')!).zIndex),
        modal: level('modal-backdrop'),
        splash: level('update-splash-backdrop'),
      };
    });
    expect(levels.bar).toBeGreaterThan(levels.splash);
    expect(levels.splash).toBeGreaterThan(levels.modal);
    await page.close();
  });
});
