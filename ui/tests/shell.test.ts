import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createClient } from '../src/api/client';
import type { Visibility } from '../src/lib/poller';
import { Shell, type ShellEvent } from '../src/lib/shell';
import { ProcessesController } from '../src/state/processes';
import { ScanController } from '../src/state/scan';
import { fakeBridge } from './fake-bridge';
import { scanReport } from './fixtures';

/** A shell fed by the test, as the desktop's bridge feeds it. */
function fakeShell() {
  let listener: ((event: ShellEvent) => void) | null = null;
  const watched: number[] = [];
  const shell = new Shell({
    subscribe(l) {
      listener = l;
      return () => (listener = null);
    },
    watchProcess: (pid) => watched.push(pid),
  }, alwaysShownDocument);
  return { shell, watched, send: (event: ShellEvent) => listener?.(event) };
}

const alwaysShownDocument: Visibility = { visible: () => true, onChange: () => () => {} };

describe("the shell's navigation", () => {
  it('keeps one that came before anyone listened for the first listener only, the latest winning', () => {
    const { shell, send } = fakeShell();
    send({ type: 'navigate', view: 'sludge' });
    send({ type: 'navigate', view: 'security', path: '/h/.config/autostart/x.desktop' });
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stop = shell.onNavigate((view, path) => first.push([view, path]));
    shell.onNavigate((view, path) => second.push([view, path]));
    expect(first).toEqual([['security', '/h/.config/autostart/x.desktop']]);
    expect(second).toEqual([]);

    send({ type: 'navigate', view: 'processes' });
    stop();
    send({ type: 'navigate', view: 'overview' });
    expect(first).toEqual([['security', '/h/.config/autostart/x.desktop'], ['processes', null]]);
    expect(second).toEqual([['processes', null], ['overview', null]]);
  });
});

describe('the shell as the pages see it', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stops the process list while the window is hidden, also for changes, and catches up on show', async () => {
    const { shell, send } = fakeShell();
    const fake = fakeBridge({ kuv_get_active_processes: () => [] });
    const controller = new ProcessesController(createClient(fake.bridge), shell.visibility, 3000, Date.now, shell);
    controller.setActive(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.count('kuv_get_active_processes')).toBe(1);

    send({ type: 'visibility', visible: false });
    send({ type: 'changed', command: 'kuv_chill_process', topics: ['processes'] });
    await vi.advanceTimersByTimeAsync(20000);
    expect(fake.count('kuv_get_active_processes')).toBe(1);

    send({ type: 'visibility', visible: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.count('kuv_get_active_processes')).toBe(2);
    send({ type: 'changed', command: 'kuv_sweep', topics: ['vault', 'processes'] });
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.count('kuv_get_active_processes')).toBe(3);
    send({ type: 'changed', command: 'kuv_quarantine_restore', topics: ['vault'] });
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.count('kuv_get_active_processes')).toBe(3);
    controller.setActive(false);
  });

  it('gives every page the same last scan, with its changes', () => {
    const { shell, send } = fakeShell();
    const fake = fakeBridge({});
    const report = scanReport();
    const main = new ScanController(createClient(fake.bridge), Date.now, shell);
    send({ type: 'scan', scan: { report, targetDir: '/work', finishedAt: 5, changed: false } });
    // A page made later (the popout on first use) starts with the same report.
    const popout = new ScanController(createClient(fake.bridge), Date.now, shell);
    for (const page of [main, popout]) {
      expect(page.store.get()).toMatchObject({ report, reportTarget: '/work', finishedAt: 5, stale: false });
    }
    const revised = { ...report, sludge_items: [], reclaimable_bytes: 0, reclaimable_gb: 0 };
    send({ type: 'scan', scan: { report: revised, targetDir: '/work', finishedAt: 5, changed: true } });
    for (const page of [main, popout]) {
      expect(page.store.get()).toMatchObject({ report: revised, stale: true });
    }
    expect(fake.calls).toEqual([]);
  });
});
