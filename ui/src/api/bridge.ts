import type { KuvBridge, WindowLabel } from './client';

export const NOT_EMBEDDED_TEXT = 'not running inside KUV';
const MOCK_KEY = 'kuv.devMock';

export interface BridgeChoice {
  bridge: KuvBridge;
  /** True inside kuv-desktop; false in a plain browser on the development server. */
  embedded: boolean;
  /** True when the development mock answers instead of the backend. */
  mocked: boolean;
}

export function mockEnabled(): boolean {
  try {
    return new URLSearchParams(location.search).has('mock') || localStorage.getItem(MOCK_KEY) === '1';
  } catch {
    return false;
  }
}

export function setMockEnabled(on: boolean): void {
  try {
    if (on) localStorage.setItem(MOCK_KEY, '1');
    else localStorage.removeItem(MOCK_KEY);
  } catch {
    // Storage can be unavailable (private mode); the toggle then lasts for this page only.
  }
}

/** Outside the desktop shell every call is refused, so nothing pretends to have run. */
function detachedBridge(window: WindowLabel): KuvBridge {
  return {
    window,
    invoke: (cmd) => Promise.reject(`${cmd}: ${NOT_EMBEDDED_TEXT}`),
  };
}

/**
 * The shell's bridge when present. Otherwise a bridge that refuses every call or, when the
 * developer switched it on, the development mock (loaded lazily so it never ships in the
 * embedded path).
 */
export async function chooseBridge(window: WindowLabel): Promise<BridgeChoice> {
  const injected = globalThis.window?.__KUV__;
  if (injected) return { bridge: injected, embedded: true, mocked: false };
  if (import.meta.env.DEV && mockEnabled()) {
    const { createMockBridge } = await import('./mock');
    return { bridge: createMockBridge(window), embedded: false, mocked: true };
  }
  return { bridge: detachedBridge(window), embedded: false, mocked: false };
}
