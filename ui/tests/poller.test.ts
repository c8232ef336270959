import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Poller, type Visibility } from '../src/lib/poller';
import { deferred } from './fake-bridge';

function fakeVisibility(initial = true) {
  let visible = initial;
  const listeners = new Set<() => void>();
  const visibility: Visibility = {
    visible: () => visible,
    onChange(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return {
    visibility,
    set(value: boolean) {
      visible = value;
      for (const l of listeners) l();
    },
    listeners,
  };
}

describe('Poller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('refreshes at once, then every interval after each reply', async () => {
    const tick = vi.fn(() => Promise.resolve());
    const poller = new Poller(tick, 3000, fakeVisibility().visibility);
    poller.start();
    expect(tick).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2999);
    expect(tick).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(tick).toHaveBeenCalledTimes(2);
    poller.stop();
    await vi.advanceTimersByTimeAsync(10000);
    expect(tick).toHaveBeenCalledTimes(2);
  });

  it('never overlaps a slow reply', async () => {
    const slow = deferred<void>();
    const tick = vi.fn(() => slow.promise);
    const poller = new Poller(tick, 1000, fakeVisibility().visibility);
    poller.start();
    await vi.advanceTimersByTimeAsync(5000);
    poller.refreshNow();
    expect(tick).toHaveBeenCalledTimes(1);
    slow.resolve();
    await vi.advanceTimersByTimeAsync(1000);
    expect(tick).toHaveBeenCalledTimes(2);
    poller.stop();
  });

  it('pauses while the page is hidden and refreshes when it shows again', async () => {
    const page = fakeVisibility(false);
    const tick = vi.fn(() => Promise.resolve());
    const poller = new Poller(tick, 1000, page.visibility);
    poller.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(tick).not.toHaveBeenCalled();
    page.set(true);
    expect(tick).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(tick).toHaveBeenCalledTimes(2);
    page.set(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(tick).toHaveBeenCalledTimes(2);
    poller.stop();
    expect(page.listeners.size).toBe(0);
  });

  it('keeps polling after a failed refresh', async () => {
    const tick = vi.fn(() => Promise.reject(new Error('down')));
    const poller = new Poller(tick, 1000, fakeVisibility().visibility);
    poller.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(tick).toHaveBeenCalledTimes(3);
    poller.stop();
  });
});
