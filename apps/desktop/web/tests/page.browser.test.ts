// @vitest-environment node
// The built page in a real browser, served the way the program serves it:
// fixed asset names, unknown paths answered with the page, and the page's
// policy allowing only its own origin plus the digests of its three scripts.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';

const WEB_DIR = fileURLToPath(new URL('..', import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
const SCRIPTS = ['assets/index-CBn_srtA.js', 'assets/window-lofinRs5.js', 'assets/LearningPanel-DcvySCBC.js'];
const HELP_STYLE = '/assets/LearningPanel-BW-hkXYf.css';
const TYPES: Record<string, string> = {
  html: 'text/html',
  js: 'text/javascript',
  css: 'text/css',
  png: 'image/png',
  svg: 'image/svg+xml',
};

let dist = '';
let server: Server;
let origin = '';
let browser: Browser;
const requests: string[] = [];

function policy(): string {
  const digests = SCRIPTS.map(
    (file) => `'sha256-${createHash('sha256').update(readFileSync(join(dist, file))).digest('base64')}'`,
  );
  return [
    "default-src 'self'",
    "img-src 'self' data:",
    "style-src 'self' 'unsafe-inline'",
    'connect-src ipc:',
    `script-src 'self' ${digests.join(' ')}`,
  ].join('; ');
}

// A shell object that records what the page sends and answers like a ready
// native side.
const FAKE_SHELL = `
  window.__calls = [];
  window.__ZORVEL_SHELL__ = true;
  window.__ZORVEL__ = {
    windowLabel: 'main',
    invoke(command, args) { window.__calls.push([command, args]); return Promise.resolve(null); },
    listen() { return Promise.resolve(() => {}); },
  };
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
  // What the document held when the help panel first appeared.
  new MutationObserver(() => {
    const panel = document.querySelector('.learning-panel');
    if (!panel || window.__panelSeen) return;
    const link = document.querySelector('link[rel="stylesheet"][href$="${HELP_STYLE}"]');
    window.__panelSeen = {
      linked: !!link,
      crossorigin: link ? link.getAttribute('crossorigin') : null,
      loaded: !!(link && link.sheet),
      radius: getComputedStyle(panel).borderTopLeftRadius,
    };
  }).observe(document, { childList: true, subtree: true });
`;

async function openPage(shell: boolean): Promise<Page> {
  const page = await browser.newPage();
  if (shell) await page.addInitScript(FAKE_SHELL);
  else await page.addInitScript("window.__violations = []; document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));");
  await page.goto(`${origin}/`);
  return page;
}

beforeAll(async () => {
  dist = mkdtempSync(join(tmpdir(), 'zorvel-page-'));
  execFileSync(join(WEB_DIR, 'node_modules/.bin/vite'), ['build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: WEB_DIR,
    stdio: 'inherit',
  });
  const csp = policy();
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://page').pathname);
    requests.push(path);
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist) || path === '/' || !existsSync(file)) file = join(dist, 'index.html');
    const ext = file.slice(file.lastIndexOf('.') + 1);
    const headers: Record<string, string> = { 'Content-Type': TYPES[ext] ?? 'application/octet-stream' };
    if (ext === 'html') headers['Content-Security-Policy'] = csp;
    const send = () => {
      res.writeHead(200, headers);
      res.end(readFileSync(file));
    };
    // A slow style sheet shows whether the help chunk waits for it.
    if (path === HELP_STYLE) setTimeout(send, 400);
    else send();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
  if (dist) rmSync(dist, { recursive: true, force: true });
});

describe('built page in a browser', { timeout: 30_000 }, () => {
  it('runs under its policy and shows the native side ready', async () => {
    const page = await openPage(true);
    const status = page.locator('#native-status[data-state="ready"]');
    await status.waitFor();
    expect(await status.textContent()).toBe('Native core ready');
    expect(await page.evaluate('window.__calls')).toEqual([['wait_for_native', {}]]);
    expect(await page.evaluate('window.__violations')).toEqual([]);
    await page.close();
  });

  it('asks for the desktop app outside the shell', async () => {
    const page = await openPage(false);
    const status = page.locator('#native-status[data-state="error"]');
    await status.waitFor();
    expect(await status.textContent()).toBe('Open the ZORVEL desktop app to connect Discord and your devices.');
    await page.close();
  });

  it('links the help style sheet and waits for it before the help chunk runs, once', async () => {
    const page = await openPage(true);
    await page.locator('#native-status[data-state="ready"]').waitFor();
    const help = page.getByRole('button', { name: 'Help & tutorials' });
    await help.click();
    await page.locator('.learning-panel').waitFor();
    expect(await page.evaluate('window.__panelSeen')).toEqual({
      linked: true,
      crossorigin: '',
      loaded: true,
      radius: '10px',
    });
    await help.click();
    await help.click();
    await page.locator('.learning-panel').waitFor();
    expect(await page.locator(`link[href$="${HELP_STYLE}"]`).count()).toBe(1);
    expect(await page.evaluate('window.__violations')).toEqual([]);
    await page.close();
  });

  it('loads the window chunk for the window buttons and names the window', async () => {
    const page = await openPage(true);
    await page.locator('#native-status[data-state="ready"]').waitFor();
    requests.length = 0;
    await page.getByRole('button', { name: 'Minimize' }).click();
    await page.getByRole('button', { name: 'Maximize' }).click();
    await expect
      .poll(() => page.evaluate('window.__calls.map(([c]) => c)'))
      .toEqual(['wait_for_native', 'plugin:window|minimize', 'plugin:window|toggle_maximize']);
    expect(await page.evaluate('window.__calls[1][1]')).toEqual({ label: 'main' });
    expect(requests.filter((r) => r === '/assets/window-lofinRs5.js')).toHaveLength(1);
    await page.close();
  });

  it('answers any path with the page', async () => {
    const page = await browser.newPage();
    await page.addInitScript(FAKE_SHELL);
    await page.goto(`${origin}/some/deep/route`);
    await page.locator('#native-status[data-state="ready"]').waitFor();
    await page.close();
  });
});
