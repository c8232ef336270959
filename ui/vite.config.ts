import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const root = fileURLToPath(new URL('.', import.meta.url));

// The rules the embedded pages are served with (EMBEDDED_PAGE_POLICY in desktop/embedded_pages.h),
// for the development server's origin; it also needs its live-reload socket, and the styles it
// injects as <style> elements while developing.
const DEV_SERVER_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "font-src 'self'",
  "connect-src 'self' ws://localhost:1420",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');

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
  server: { port: 1420, strictPort: true, headers: { 'Content-Security-Policy': DEV_SERVER_POLICY } },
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
