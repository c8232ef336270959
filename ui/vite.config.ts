import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const root = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root,
  // Relative asset URLs: the desktop shell serves dist/ from its own embedded origin.
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: resolve(root, '../dist'),
    emptyOutDir: true,
    // The web engine inside Qt 6.4 is Chromium 102.
    target: 'chrome102',
    rollupOptions: {
      input: {
        index: resolve(root, 'index.html'),
        popout: resolve(root, 'popout.html'),
      },
    },
  },
  server: { port: 1420, strictPort: true },
  preview: { port: 1420, strictPort: true },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    // The cases wait for the state they check (pending replies settle before each assertion), so
    // the per-case limit is only a guard against a hang: a whole-app render that takes 0.2 s on
    // an idle machine took 6.7 s on a shared machine under heavy load, past the 5 s default.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
