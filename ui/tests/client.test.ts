import { describe, expect, it } from 'vitest';
import { CommandError, createClient, type KuvClient } from '../src/api/client';
import { COMMAND_NAMES } from '../src/api/records';
import { fakeBridge } from './fake-bridge';

// Every client function against the command name and argument object it must send.
const CASES: [string, (c: KuvClient) => Promise<unknown>, string, object][] = [
  ['scan', (c) => c.scan(), 'kuv_scan', { includeKept: true, includeTargets: true }],
  ['scan in a folder', (c) => c.scan('/p'), 'kuv_scan', { targetDir: '/p', includeKept: true, includeTargets: true }],
  ['scan of a blank folder', (c) => c.scan('   '), 'kuv_scan', { includeKept: true, includeTargets: true }],
  ['sweep', (c) => c.sweep('/p'), 'kuv_sweep', { targetDir: '/p', outcomes: true }],
  [
    'sweep of what was shown',
    (c) => c.sweep('/p', { paths: ['/p/a'], processes: [{ pid: 5, startTicks: 77, name: 'node' }] }),
    'kuv_sweep',
    { targetDir: '/p', paths: ['/p/a'], processes: [{ pid: 5, startTicks: 77 }], outcomes: true },
  ],
  ['close popout', (c) => c.closePopout(), 'close_popout', {}],
  ['open dashboard', (c) => c.openDashboard(), 'open_dashboard', {}],
  [
    'chill the zombies shown',
    (c) => c.chillProcs([{ pid: 7, startTicks: 70, name: 'node' }]),
    'kuv_chill_procs',
    { processes: [{ pid: 7, startTicks: 70 }] },
  ],
  ['trim memory', (c) => c.trimMemory(), 'kuv_trim_memory', {}],
  ['sweep sludge', (c) => c.sweepSludge(null), 'kuv_sweep_sludge', { outcomes: true }],
  ['thaw', (c) => c.thawProcess(7), 'kuv_thaw_process', { pid: 7 }],
  ['gui apps', (c) => c.getGuiApps(), 'kuv_get_gui_apps', {}],
  ['activate', (c) => c.activateApp(8), 'kuv_activate_app', { pid: 8 }],
  ['pause', (c) => c.chillProcess(9, true), 'kuv_chill_process', { pid: 9, freezeOnly: true }],
  ['terminate', (c) => c.chillProcess(9, false), 'kuv_chill_process', { pid: 9, freezeOnly: false }],
  ['measure', (c) => c.measureSludge('/q'), 'kuv_measure_sludge', { targetDir: '/q', includeKept: true }],
  ['vault list', (c) => c.quarantineList(), 'kuv_quarantine_list', {}],
  ['inspect', (c) => c.inspectProcess(10), 'kuv_inspect_process', { pid: 10 }],
  ['memory', (c) => c.getMemoryStats(), 'kuv_get_memory_stats', {}],
  ['caches', (c) => c.quarantineCaches(['/a', '/b']), 'kuv_quarantine_caches', { paths: ['/a', '/b'], outcomes: true }],
  ['restore', (c) => c.quarantineRestore('x'), 'kuv_quarantine_restore', { id: 'x' }],
  ['security', (c) => c.quarantineSecurity(), 'kuv_quarantine_security', { outcomes: true }],
  ['vault path', (c) => c.getQuarantinePath(), 'kuv_get_quarantine_path', {}],
  ['processes', (c) => c.getActiveProcesses(), 'kuv_get_active_processes', { includeTargets: true }],
  ['restore elsewhere', (c) => c.quarantineRestore('x', '/d'), 'kuv_quarantine_restore', { id: 'x', to: '/d' }],
  ['purge', (c) => c.quarantinePurge(['x']), 'kuv_quarantine_purge', { ids: ['x'] }],
  ['vault status', (c) => c.vaultStatus(), 'kuv_vault_status', {}],
  ['recover', (c) => c.vaultRecover(), 'kuv_vault_recover', {}],
  ['system memory', (c) => c.getSystemMemory(), 'kuv_get_system_memory', {}],
  ['process tree', (c) => c.processTree(42), 'kuv_process_tree', { pid: 42 }],
  ['security plan', (c) => c.securityPlan(['/j']), 'kuv_security_plan', { paths: ['/j'] }],
];

describe('client', () => {
  it.each(CASES)('%s sends %s', async (_, use, cmd, args) => {
    const fake = fakeBridge({ [cmd]: () => 'reply' });
    await expect(use(createClient(fake.bridge))).resolves.toBe('reply');
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it('reaches every command', () => {
    const sent = new Set(CASES.map((c) => c[2]));
    expect([...sent].sort()).toEqual([...COMMAND_NAMES].sort());
  });

  it('asks a restore for its details, and takes a bare path from a backend without them', async () => {
    const details = { restored: '/u/a.service', unit: 'a.service', was_running: true, reloaded: true, start_command: 'systemctl --user start a.service', override: null };
    for (const [answer, expected] of [
      [details, details],
      ['/p/x', { restored: '/p/x', unit: null, was_running: null, reloaded: false, start_command: null, override: null }],
    ] as const) {
      const fake = fakeBridge({ kuv_quarantine_restore: () => answer });
      await expect(createClient(fake.bridge).quarantineRestoreDetails('x', '/d')).resolves.toEqual(expected);
      expect(fake.calls).toEqual([{ cmd: 'kuv_quarantine_restore', args: { id: 'x', to: '/d', details: true } }]);
    }
  });

  it('hands a batch its own reply and tells listeners which items stayed', async () => {
    const notMoved = [{ path: '/p/node_modules', error: 'No space left on device' }];
    const fake = fakeBridge({ kuv_sweep_sludge: () => ({ reply: [0, 0, 0], not_moved: notMoved }) });
    const client = createClient(fake.bridge);
    const heard: unknown[] = [];
    const stop = client.onNotMoved((items) => heard.push(items));
    await expect(client.sweepSludge('/p')).resolves.toEqual([0, 0, 0]);
    stop();
    await client.sweepSludge('/p');
    expect(heard).toEqual([notMoved]);
  });

  it('tells listeners which shown processes a sweep left alone, by pid and shown name', async () => {
    const fake = fakeBridge({
      kuv_sweep: () => ({
        reply: { bytes_freed: 0, gb_freed: 0, procs_killed: 0, items_quarantined: 0 },
        not_moved: [{ path: '/p/new', error: 'No longer among the findings; left alone' }],
        not_asked: [
          { pid: 5, error: 'The PID now names another process; left alone' },
          { pid: 6, error: 'No longer running; left alone' },
        ],
      }),
    });
    const client = createClient(fake.bridge);
    const heard: unknown[] = [];
    client.onNotMoved((items) => heard.push(items));
    await client.sweep(null, { paths: ['/p/new'], processes: [{ pid: 5, startTicks: 1, name: 'node' }, { pid: 6, startTicks: 2 }] });
    expect(heard).toEqual([
      [
        { path: '/p/new', error: 'No longer among the findings; left alone' },
        { path: 'PID 5 (node)', error: 'The PID now names another process; left alone' },
        { path: 'PID 6', error: 'No longer running; left alone' },
      ],
    ]);
  });

  it('rejects with the backend text as it stands', async () => {
    const fake = fakeBridge({
      kuv_quarantine_restore: () => {
        throw 'Quarantine ID not found';
      },
    });
    const failure = createClient(fake.bridge).quarantineRestore('nope');
    await expect(failure).rejects.toBeInstanceOf(CommandError);
    await expect(failure).rejects.toThrow(/^Quarantine ID not found$/);
  });
});
