// The built page served as the program serves it, and a browser to open it:
// fixed asset names, unknown paths answered with the page, and the page's
// policy allowing its own origin plus the digests of its three scripts.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser } from 'playwright-core';

export const WEB_DIR = fileURLToPath(new URL('..', import.meta.url));
export const CHROMIUM = '/usr/bin/chromium';
export const SCRIPTS = ['assets/index-CBn_srtA.js', 'assets/window-lofinRs5.js', 'assets/LearningPanel-DcvySCBC.js'];
const TYPES: Record<string, string> = {
  html: 'text/html',
  js: 'text/javascript',
  css: 'text/css',
  png: 'image/png',
  svg: 'image/svg+xml',
};

export type PageServer = {
  dist: string;
  origin: string;
  browser: Browser;
  requests: string[];
  close(): Promise<void>;
};

export function buildPage(): string {
  const dist = mkdtempSync(join(tmpdir(), 'zorvel-page-'));
  // The test runner's NODE_ENV would give a development build of React.
  execFileSync(join(WEB_DIR, 'node_modules/.bin/vite'), ['build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: WEB_DIR,
    stdio: 'inherit',
    env: { ...process.env, NODE_ENV: 'production' },
  });
  return dist;
}

function policy(dist: string): string {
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

// `slow` delays the answer of a path by that many milliseconds.
export async function startPageServer(options: { slow?: Record<string, number> } = {}): Promise<PageServer> {
  const dist = buildPage();
  const csp = policy(dist);
  const requests: string[] = [];
  const server = createServer((req, res) => {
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
    const delay = options.slow?.[path];
    if (delay) setTimeout(send, delay);
    else send();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
  return {
    dist,
    origin,
    browser,
    requests,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dist, { recursive: true, force: true });
    },
  };
}
