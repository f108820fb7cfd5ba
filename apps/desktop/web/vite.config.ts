/// <reference types="vitest/config" />
import { availableParallelism } from 'node:os';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import pageAssets from './page-assets.json';

// The program embeds the build output under fixed names and the shell's
// policy carries digests of exactly these scripts, so names must not drift
// from build to build. The names are listed once, in page-assets.json, which
// the program's build reads too. An unexpected chunk or asset fails the build
// instead of being silently left out of the program.
const SCRIPT_NAMES: Record<string, string> = Object.fromEntries(pageAssets.scripts.map((s) => [s.chunk, s.file]));
const STYLE_NAMES: Record<string, string> = Object.fromEntries(pageAssets.styles.map((s) => [s.asset, s.file]));
const EMITTED = new Set([pageAssets.page, ...Object.values(SCRIPT_NAMES), ...Object.values(STYLE_NAMES)]);

function scriptName(name: string): string {
  const file = SCRIPT_NAMES[name];
  if (!file) throw new Error(`unexpected chunk "${name}": give it a fixed name in page-assets.json`);
  return file;
}

function styleName(names: readonly string[]): string {
  for (const name of names) {
    const file = STYLE_NAMES[name];
    if (file) return file;
  }
  throw new Error(`unexpected asset "${names.join(', ')}": give it a fixed name in page-assets.json`);
}

// The page lists its module script before its style sheet; the bundler puts
// the link first. Rewrite the head so the built page reads as intended.
function pageHead(): Plugin {
  return {
    name: 'zorvel-page-head',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const script = html.match(/\s*<script type="module" crossorigin src="[^"]+"><\/script>/);
        const style = html.match(/\s*<link rel="stylesheet" crossorigin href="[^"]+">/);
        if (!script || !style) throw new Error('built page lacks its script or style sheet');
        const rest = html.replace(script[0], '').replace(style[0], '');
        return rest.replace(/\n\s*<\/head>/, `${script[0]}${style[0]}\n  </head>`);
      },
    },
    writeBundle(_options, bundle) {
      const names = Object.keys(bundle).sort();
      const unexpected = names.filter((n) => !EMITTED.has(n));
      const missing = [...EMITTED].filter((n) => !(n in bundle));
      if (unexpected.length || missing.length) {
        this.error(`page output differs: unexpected [${unexpected.join(', ')}], missing [${missing.join(', ')}]`);
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), pageHead()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: (chunk) => scriptName(chunk.name),
        chunkFileNames: (chunk) => scriptName(chunk.name),
        assetFileNames: (asset) => styleName(asset.names),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'tests/**/*.test.ts'],
    restoreMocks: true,
    // Drawing whole screens in jsdom is slow on a loaded machine.
    testTimeout: 20_000,
    // Vitest keeps a core for itself by default, so a two-core machine would
    // run the files one at a time; its own share of the work is small.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
});
