import { defineConfig } from 'vitest/config';

// The page's load benchmark; not part of the tests.
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.test.ts'],
    environment: 'node',
    testTimeout: 300_000,
    hookTimeout: 120_000,
  },
});
