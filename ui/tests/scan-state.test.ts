import { describe, expect, it } from 'vitest';
import { createClient } from '../src/api/client';
import { ScanController, shownChoice } from '../src/state/scan';
import { deferred, fakeBridge } from './fake-bridge';
import { scanReport } from './fixtures';

const BUSY = 'A scan operation is already in progress.';

function setup(handlers: Parameters<typeof fakeBridge>[0]) {
  const fake = fakeBridge(handlers);
  let now = 1000;
  const controller = new ScanController(createClient(fake.bridge), () => now);
  return { fake, controller, advance: (ms: number) => (now += ms) };
}

describe('scan state', () => {
  it('keeps the first scan running when a second click gets the busy reply', async () => {
    const first = deferred<unknown>();
    let calls = 0;
    const { controller, advance } = setup({
      kuv_scan: () => {
        calls += 1;
        if (calls === 1) return first.promise;
        throw BUSY;
      },
    });
    const running = controller.scan('/work');
    advance(5000);
    await controller.scan('/work');
    let state = controller.store.get();
    expect(state.notice).toBe(BUSY);
    expect(state.error).toBeNull();
    expect(state.inflight).toBe(1);
    expect(state.startedAt).toBe(1000);

    first.resolve(scanReport());
    await running;
    state = controller.store.get();
    expect(state.inflight).toBe(0);
    expect(state.startedAt).toBeNull();
    expect(state.report?.reclaimable_bytes).toBe(419430400);
    expect(state.reportTarget).toBe('/work');
    expect(state.finishedAt).toBe(6000);
  });

  it('shows a lone failure as an error and keeps the last report', async () => {
    let fail = false;
    const { controller } = setup({
      kuv_scan: () => {
        if (fail) throw BUSY;
        return scanReport();
      },
    });
    await controller.scan();
    fail = true;
    await controller.scan();
    const state = controller.store.get();
    expect(state.error).toBe(BUSY);
    expect(state.notice).toBeNull();
    expect(state.report).not.toBeNull();
  });

  it('sweeps the folder the shown report scanned and marks the report stale', async () => {
    const { controller, fake } = setup({
      kuv_scan: () => scanReport(),
      kuv_sweep: () => ({ bytes_freed: 1, gb_freed: 0, procs_killed: 1, items_quarantined: 2 }),
    });
    await controller.scan('/only/here');
    await controller.sweep();
    expect(fake.calls.at(-1)).toEqual({
      cmd: 'kuv_sweep',
      args: { targetDir: '/only/here', processes: [{ pid: 4811, startTicks: 918273 }], outcomes: true },
    });
    expect(controller.store.get()).toMatchObject({ stale: true, sweeping: false, sweepError: null });
    expect(controller.store.get().sweepReport?.items_quarantined).toBe(2);
  });

  it('asks only the zombies the shown report listed, each with the start time it had then', () => {
    const node = { pid: 4811, name: 'node', cpu_percent: 99, memory_mb: 1, rationale: '' };
    const cargo = { ...node, pid: 4812, name: 'cargo' };
    const cases: [string, Parameters<typeof scanReport>[0], object][] = [
      [
        'each zombie with its own start time',
        { zombie_items: [node, cargo], zombie_targets: [{ pid: 4811, start_ticks: 1 }, { pid: 4812, start_ticks: 2 }] },
        { processes: [{ pid: 4811, startTicks: 1, name: 'node' }, { pid: 4812, startTicks: 2, name: 'cargo' }] },
      ],
      ['no zombie shown: none asked', { zombie_items: [], zombie_targets: [] }, { processes: [] }],
      // A reply without start times cannot name a process safely: none is asked.
      ['a report without start times', { zombie_items: [node], zombie_targets: undefined }, { processes: [] }],
      ['targets out of step with the rows', { zombie_items: [node], zombie_targets: [{ pid: 9, start_ticks: 1 }] }, { processes: [] }],
    ];
    for (const [name, report, expected] of cases) {
      expect(shownChoice(scanReport(report), ['/a']), name).toEqual({ paths: ['/a'], ...expected });
    }
    expect(shownChoice(null, ['/a'])).toEqual({ paths: ['/a'] });
  });

  it('shows the running scan\'s progress and turns its cancel into a notice', async () => {
    const walking = {
      stage: 'walking' as const,
      where: '/home/u/dev',
      folders: 12304,
      artifacts: 38,
      bytes: 15246870528,
      moved: 0,
    };
    let signal: AbortSignal | undefined;
    const { controller } = setup({
      kuv_scan: (_args, options) => {
        options?.onProgress?.(walking);
        signal = options?.signal;
        return new Promise((_resolve, reject) =>
          options?.signal?.addEventListener('abort', () => reject('Operation cancelled.')),
        );
      },
    });
    const running = controller.scan(null);
    expect(controller.store.get().progress).toEqual(walking);
    expect(signal?.aborted).toBe(false);

    controller.cancelScan();
    await running;
    const state = controller.store.get();
    expect(signal?.aborted).toBe(true);
    expect(state.notice).toBe('Scan cancelled.');
    expect(state.error).toBeNull();
    expect(state.progress).toBeNull();
    expect(state.inflight).toBe(0);
  });

  it('reports what a cancelled sweep already moved and marks the report stale', async () => {
    const text = 'Operation cancelled. 1 item was moved into the vault before it stopped; it can be restored from there.';
    const { controller } = setup({
      kuv_scan: () => scanReport(),
      kuv_sweep: (_args, options) =>
        new Promise((_resolve, reject) => options?.signal?.addEventListener('abort', () => reject(text))),
    });
    await controller.scan(null);
    const sweeping = controller.sweep();
    expect(controller.store.get().sweeping).toBe(true);
    controller.cancelSweep();
    await sweeping;
    const state = controller.store.get();
    expect(state.notice).toBe(text);
    expect(state.sweepError).toBeNull();
    expect(state.stale).toBe(true);
    expect(state.sweeping).toBe(false);
  });
});
