// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { createClient } from '../src/api/client';
import type { QuarantineEntry } from '../src/api/records';
import { App } from '../src/App';
import { Popout } from '../src/Popout';
import { type ShellEvent, Shell } from '../src/lib/shell';
import { ProcessesController } from '../src/state/processes';
import { ScanController } from '../src/state/scan';
import { fakeBridge } from './fake-bridge';
import { activeProcess, processInspection, scanReport } from './fixtures';
import { button, click, dialog, mount, settle, type } from './render';

const hidden = { visible: () => false, onChange: () => () => {} };
const shown = { visible: () => true, onChange: () => () => {} };
let cleanup: (() => void)[] = [];
afterEach(() => {
  for (const fn of cleanup) fn();
  cleanup = [];
  location.hash = '';
});

// The shell's own answer about the login entry, which the sidebar reads on every start.
const LOGIN_OFF = {
  starts_at_login: false,
  entry: '/home/u/.config/autostart/com.halvard.kuv.desktop',
  enabled: false,
  program: null,
};

// The tray's watch settings as a fresh profile has them.
const WATCH_DEFAULTS = {
  login_jobs: true,
  runaways: true,
  runaway_minutes: 5,
  weekly_sludge: false,
  sludge_threshold_gib: 10,
};

function deck(handlers: Parameters<typeof fakeBridge>[0], visibility = hidden, shell?: Shell) {
  const fake = fakeBridge({
    shell_login_start: () => LOGIN_OFF,
    shell_watch_settings: () => WATCH_DEFAULTS,
    ...handlers,
  });
  const client = createClient(fake.bridge);
  const scan = new ScanController(client, Date.now);
  const processes = new ProcessesController(client, visibility, 60000);
  const view = mount(
    <App client={client} embedded mocked={false} scan={scan} processes={processes} {...(shell && { shell })} />,
  );
  cleanup.push(() => view.unmount());
  return { ...view, fake, scan };
}

async function openView(container: HTMLElement, title: string) {
  await click(container.querySelector(`nav button#nav-${title}`));
}

describe('Overview', () => {
  it('shows what a scan found and what the sweep will touch before it runs', async () => {
    const app = deck({
      kuv_scan: () => scanReport(),
      kuv_sweep: () => ({
        reply: { bytes_freed: 419430400, gb_freed: 0.39, procs_killed: 1, items_quarantined: 2 },
        not_moved: [{ path: '/home/u/dev/api/target', error: 'Device or resource busy' }],
      }),
    });
    expect(app.text()).toContain('No scan yet');
    await type(app.container.querySelector('#scan-folder'), '/home/u/dev');
    await click(app.container.querySelector('[data-testid="scan"]'));

    expect(app.fake.calls.find((c) => c.cmd === 'kuv_scan')).toEqual({
      cmd: 'kuv_scan',
      args: { targetDir: '/home/u/dev', includeKept: true, includeTargets: true },
    });
    const reclaimable = app.container.querySelector('[data-testid="reclaimable"]')!;
    expect(reclaimable.textContent).toBe('400.0 MiB');
    expect(reclaimable.getAttribute('title')).toBe('419,430,400 bytes');
    expect(app.container.querySelector('[data-testid="zombie-count"]')?.textContent).toBe('1');
    expect(app.text()).toContain('Orphaned worker.');
    expect(app.text()).toContain('Orphaned launchd entry.');

    await click(app.container.querySelector('[data-testid="sweep"]'));
    const plan = dialog()!.textContent!;
    expect(plan).toContain('/home/u/dev/site/node_modules');
    expect(plan).toContain('Ask 1 process to close');
    expect(plan).toContain('node (PID 4811)');
    expect(plan).toContain('com.example.agent.plist');
    expect(app.fake.count('kuv_sweep')).toBe(0);

    await click(button(dialog()!, 'Sweep'));
    expect(dialog()).toBeNull();
    expect(app.fake.calls.at(-1)).toEqual({
      cmd: 'kuv_sweep',
      args: {
        targetDir: '/home/u/dev',
        paths: ['/home/u/dev/site/node_modules', '/home/u/Library/LaunchAgents/com.example.agent.plist'],
        // The zombie the plan showed, as it was when the scan found it.
        processes: [{ pid: 4811, startTicks: 918273 }],
        outcomes: true,
      },
    });
    expect(app.text()).toContain('moved 2 items into the vault');
    // The item that stayed is named with its reason, over the view, until dismissed.
    const alert = app.container.querySelector('.not-moved')!;
    expect(alert.textContent).toContain('1 item was not moved; it is where it was:');
    expect(alert.querySelector('.path')?.getAttribute('title')).toBe('/home/u/dev/api/target');
    expect(alert.textContent).toContain(': Device or resource busy');
    await click(button(alert, 'Dismiss'));
    expect(app.container.querySelector('.not-moved')).toBeNull();
    expect(app.text()).toContain('scan again');
  });

  it('sweeps only the chosen rows and lists them as the table shows them, largest first; kept ones stay out', async () => {
    const folder = (name: string, mb: number) => ({
      path: `/home/u/dev/${name}/node_modules`,
      pattern_type: 'npm_node_modules',
      size_bytes: mb * 1048576,
      size_mb: mb,
      rationale: 'Inactive project.',
    });
    const app = deck({
      kuv_scan: () =>
        scanReport({
          sludge_items: [folder('small', 10), folder('big', 900), folder('mid', 300)],
          kept_sludge_items: [{ ...folder('busy', 2048), reason: 'dirty worktree' }],
        }),
      kuv_sweep: () => ({ bytes_freed: 0, gb_freed: 0, procs_killed: 0, items_quarantined: 0 }),
    });
    await click(app.container.querySelector('[data-testid="scan"]'));
    const table = app.container.querySelector('table[aria-label="Build artefacts"]')!;
    const shown = () => [...table.querySelectorAll('tbody .path')].map((p) => p.getAttribute('title'));
    expect(shown()).toEqual([
      '/home/u/dev/busy/node_modules',
      '/home/u/dev/big/node_modules',
      '/home/u/dev/mid/node_modules',
      '/home/u/dev/small/node_modules',
    ]);
    // The kept folder is greyed with its reason and cannot be chosen.
    const kept = table.querySelector('tbody tr')!;
    expect(kept.classList.contains('locked')).toBe(true);
    expect(kept.querySelector('.locked-reason')?.textContent).toBe('Kept: dirty worktree');
    // Everything else starts chosen, as the batch would take it; the middle row is left out.
    const boxes = [...table.querySelectorAll<HTMLInputElement>('tbody input[type="checkbox"]')];
    expect(boxes.map((b) => b.checked)).toEqual([false, true, true, true]);
    expect(boxes[0]!.disabled).toBe(true);
    await click(boxes[2]);

    await click(app.container.querySelector('[data-testid="sweep"]'));
    const listed = [...dialog()!.querySelectorAll('.path')].map((p) => p.getAttribute('title'));
    expect(listed).toEqual([
      '/home/u/dev/big/node_modules',
      '/home/u/dev/small/node_modules',
      '/home/u/Library/LaunchAgents/com.example.agent.plist',
    ]);
    expect(dialog()!.textContent).toContain('Move 2 folders into the vault (910.0 MiB)');
    await click(button(dialog()!, 'Sweep'));
    expect(app.fake.calls.at(-1)?.args).toEqual({
      paths: listed,
      processes: [{ pid: 4811, startTicks: 918273 }],
      outcomes: true,
    });
  });

  it('checks a typed folder with the shell before scanning, and browses with its dialog', async () => {
    const app = deck({
      kuv_get_quarantine_path: () => '/home/u/.kuv/quarantine',
      shell_check_folder: ({ path }) =>
        path === '~/dev'
          ? { path: '/home/u/dev', error: null }
          : { path: '/home/u/nope', error: `No such folder: ${path}` },
      shell_pick_folder: () => '/home/u/Projects/site',
      kuv_scan: () => scanReport(),
    });
    const field = app.container.querySelector<HTMLInputElement>('#scan-folder')!;
    await type(field, '~/nope');
    await click(app.container.querySelector('[data-testid="scan"]'));
    expect(app.container.querySelector('#scan-folder-error')?.textContent).toBe('No such folder: ~/nope');
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(app.fake.count('kuv_scan')).toBe(0);

    await type(field, '~/dev');
    expect(app.container.querySelector('#scan-folder-error')).toBeNull();
    await click(app.container.querySelector('[data-testid="scan"]'));
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_scan')?.args).toEqual({ targetDir: '/home/u/dev', includeKept: true, includeTargets: true });

    await click(button(app.container.querySelector('#view-overview')!, 'Browse…'));
    expect(app.fake.calls.find((c) => c.cmd === 'shell_pick_folder')?.args).toEqual({ start: '/home/u/dev' });
    expect(field.value).toBe('~/Projects/site');
  });

  it("says runaway and login entries in its own words on Linux, never zombie or launch agent", async () => {
    expect(navigator.userAgent).toMatch(/Linux/);
    const app = deck(
      {
        kuv_scan: () => scanReport(),
        kuv_get_active_processes: () => [activeProcess(4811, 'node', { is_zombie: true, category: 'zombie' })],
        kuv_get_memory_stats: () => ({ used_gb: 1, free_gb: 15, app_resident_mb: 90, pressure_level: 'Normal', top_consumers: [] }),
      },
      shown,
    );
    await click(app.container.querySelector('[data-testid="scan"]'));
    for (const view of ['overview', 'processes', 'security']) {
      await openView(app.container, view);
      const section = app.container.querySelector(`section[aria-labelledby="${view}-title"]`)!;
      // Labels read out but not shown count too.
      const words = [section.textContent, ...[...section.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'))].join(' ');
      expect(words, view).not.toMatch(/zombie|launch agent|launchd folder/i);
    }
  });

  it('says what was checked when the scan finds nothing', async () => {
    const app = deck({
      kuv_scan: () =>
        scanReport({
          reclaimable_bytes: 0,
          reclaimable_gb: 0,
          zombie_procs_count: 0,
          suspicious_launch_count: 0,
          sludge_items: [],
          zombie_items: [],
          security_items: [],
        }),
    });
    await click(app.container.querySelector('[data-testid="scan"]'));
    expect(app.text()).toContain('No reclaimable build artefacts in the default project roots');
    expect(app.text()).toContain('Nothing flagged in');
    expect(button(app.container, 'Ask runaway processes to close…')).toBeUndefined();
  });
});

describe('Build sludge', () => {
  const MIB = 1048576;
  const item = (path: string, pattern_type: string, mib: number, rationale: string) => ({
    path,
    pattern_type,
    size_bytes: mib * MIB,
    size_mb: mib,
    rationale,
  });
  const stale = item('/home/u/dev/old/target', 'cargo_target', 900, 'Repository untouched for 40 days with clean working tree. Reclaims 900.0 MB.');
  const dirty = {
    ...item('/home/u/dev/app/node_modules', 'npm_node_modules', 2048, 'Active project (3 days old, dirty worktree). Kept to avoid re-compilation delay.'),
    reason: 'dirty worktree',
  };
  const small = { ...item('/home/u/dev/lib/__pycache__', 'python_cache', 2, 'Modified 50 days ago. Size: 2.0 MB.'), reason: '300 MiB or smaller' };
  const measured = (items: object[], kept: object[]) => () => ({
    total_dirs_measured: items.length + kept.length,
    total_bytes_measured: 900 * MIB,
    total_gb_measured: 0.88,
    items,
    kept,
    outside_git: [],
  });

  it('shows kept folders greyed with their reason, and sweeps only what can be reclaimed', async () => {
    const app = deck({
      kuv_measure_sludge: measured([stale], [dirty, small]),
      kuv_sweep_sludge: () => [900 * MIB, 0.88, 1],
    });
    await openView(app.container, 'sludge');
    const view = app.container.querySelector<HTMLElement>('#view-sludge')!;
    await click(button(view, 'Measure'));
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_measure_sludge')?.args).toEqual({ includeKept: true });
    expect(view.textContent).toContain('1 to reclaim, 2 kept');

    const rows = [...view.querySelectorAll('table[aria-label="Build artefacts"] tbody tr')];
    const cells = rows.map((r) => ({
      path: r.querySelector('.path')?.getAttribute('title'),
      locked: r.classList.contains('locked'),
      box: r.querySelector<HTMLInputElement>('input[type="checkbox"]')!,
      reason: r.querySelector('.locked-reason')?.textContent ?? null,
    }));
    // Largest first, kept or not; only the reclaimable row can be chosen.
    expect(cells.map(({ path, locked, reason }) => ({ path, locked, reason }))).toEqual([
      { path: dirty.path, locked: true, reason: 'Kept: dirty worktree' },
      { path: stale.path, locked: false, reason: null },
      { path: small.path, locked: true, reason: 'Kept: 300 MiB or smaller' },
    ]);
    expect(cells.map((c) => [c.box.checked, c.box.disabled])).toEqual([
      [false, true],
      [true, false],
      [false, true],
    ]);
    expect(rows[0]!.textContent).toContain(dirty.rationale);

    // Choosing none and then all again never takes a kept folder.
    const all = view.querySelector<HTMLInputElement>('thead input[type="checkbox"]')!;
    expect(all.checked).toBe(true);
    await click(all);
    expect(button(view, /^Sweep/)?.disabled).toBe(true);
    await click(all);
    await click(button(view, 'Sweep 1 folder…'));
    expect([...dialog()!.querySelectorAll('.path')].map((p) => p.getAttribute('title'))).toEqual([stale.path]);
    await click(button(dialog()!, 'Sweep'));
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_sweep_sludge')?.args).toEqual({ paths: [stale.path], outcomes: true });
  });

  it('says so when every folder found is kept, and still lists them', async () => {
    const app = deck({ kuv_measure_sludge: measured([], [small]) });
    await openView(app.container, 'sludge');
    const view = app.container.querySelector<HTMLElement>('#view-sludge')!;
    await click(button(view, 'Measure'));
    expect(view.textContent).toContain('Nothing to reclaim in');
    expect(view.textContent).toContain('the folder found is kept, for the reason shown with it.');
    expect(view.querySelectorAll('table[aria-label="Build artefacts"] tbody tr.locked')).toHaveLength(1);
    expect(button(view, /^Sweep/)?.disabled).toBe(true);
  });

  it('says in its own words when no git repository holds a folder, and keeps the text otherwise', async () => {
    const untouched = 'Repository untouched for 60 days with clean working tree. Reclaims 400.0 MB.';
    const loose = item('/home/u/dev/loose/target', 'cargo_target', 400, untouched);
    const repo = item('/home/u/dev/repo/target', 'cargo_target', 400, untouched);
    const app = deck({
      kuv_measure_sludge: () => ({ ...measured([loose, repo], [])(), outside_git: [loose.path] }),
    });
    await openView(app.container, 'sludge');
    const view = app.container.querySelector<HTMLElement>('#view-sludge')!;
    await click(button(view, 'Measure'));
    const why = (path: string) =>
      [...view.querySelectorAll('table[aria-label="Build artefacts"] tbody tr')]
        .find((r) => r.querySelector('.path')?.getAttribute('title') === path)
        ?.querySelector('.rationale')?.textContent;
    expect(why(loose.path)).toBe('No git repository; folder untouched for 60 days. Reclaims 400.0 MB.');
    expect(why(repo.path)).toBe(untouched);
  });
});

describe('Keyboard', () => {
  const press = async (target: EventTarget, key: string, more: KeyboardEventInit = {}) => {
    await act(async () => {
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...more }));
    });
    await settle();
  };

  it('Ctrl+digit switches views, "/" focuses the filter, Delete asks about the chosen rows', async () => {
    const app = deck({ kuv_scan: () => scanReport(), kuv_get_active_processes: () => [] });
    const shownView = () => app.container.querySelector('.view-slot:not([hidden])')?.id;
    await press(window, '3', { ctrlKey: true });
    expect(shownView()).toBe('view-processes');
    await press(document.body, '/');
    expect(document.activeElement?.id).toBe('process-filter');
    // Typing "/" into a field stays typing.
    await press(document.activeElement!, '/');
    expect(shownView()).toBe('view-processes');

    await press(window, '1', { ctrlKey: true });
    expect(shownView()).toBe('view-overview');
    await click(app.container.querySelector('[data-testid="scan"]'));
    const row = app.container.querySelector('table[aria-label="Build artefacts"] tbody tr')!;
    await press(row, 'Delete');
    expect(dialog()?.textContent).toContain('Move 1 folder into the vault');
    await press(dialog()!, 'Escape');
    expect(dialog()).toBeNull();
  });

  it('F5 refreshes the view shown, never the page; Ctrl+F focuses the filter', async () => {
    const app = deck({ kuv_scan: () => scanReport(), kuv_get_active_processes: () => [] }, shown);
    const f5 = new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true });
    await act(async () => {
      window.dispatchEvent(f5);
    });
    await settle();
    expect(f5.defaultPrevented).toBe(true);
    expect(app.fake.count('kuv_scan')).toBe(1);

    await press(window, '3', { ctrlKey: true });
    const before = app.fake.count('kuv_get_active_processes');
    await press(window, 'F5');
    expect(app.fake.count('kuv_get_active_processes')).toBe(before + 1);
    await press(window, 'f', { ctrlKey: true });
    expect(document.activeElement?.id).toBe('process-filter');
  });
});

describe("An alert's Show and Review", () => {
  const PLANTED = '/home/u/.config/systemd/user/updater.service';
  const planted = {
    label: 'updater.service',
    plist_path: PLANTED,
    threat_level: 'Malicious',
    rationale: 'Runs a program from a hidden folder.',
  } as const;

  /** The Deck with a shell whose events the test sends, as the tray does. */
  function alerted(
    report = scanReport({ security_items: [...scanReport().security_items, planted] }),
    handlers: Parameters<typeof deck>[0] = {},
  ) {
    let send: (event: ShellEvent) => void = () => {};
    const shell = new Shell({
      subscribe: (listener) => {
        send = listener;
        return () => {};
      },
    });
    const app = deck({ kuv_scan: () => report, ...handlers }, hidden, shell);
    const navigate = async (view: string, path?: string, pid?: number) => {
      await act(async () => send({ type: 'navigate', view, ...(path && { path }), ...(pid && { pid }) }));
      await settle();
    };
    const shownView = () => app.container.querySelector('.view-slot:not([hidden])')?.id;
    const box = (path: string) =>
      [...app.container.querySelectorAll<HTMLInputElement>('#view-security td.check input')].find(
        (b) => b.getAttribute('aria-label') === `Choose ${path}`,
      );
    return { ...app, navigate, shownView, box };
  }

  it.each([
    [true, 'moved with its 1 link; the running unit will be asked to stop', 'units that were running were asked to stop'],
    [false, 'moved with its 1 link; takes effect at the next login (no user service manager answers)', 'it no longer starts at the next login'],
  ])('the confirmation says beforehand what happens to a unit (manager %s)', async (manager, said, after) => {
    const app = alerted(undefined, {
      kuv_security_plan: () => ({
        manager,
        jobs: [{ plist_path: PLANTED, unit: 'updater.service', links: 1, folders: 0, running: manager ? true : null, override: null }],
      }),
      kuv_quarantine_security: () => ({ reply: 1, not_moved: [] }),
    });
    await app.navigate('security', PLANTED);
    await click(app.container.querySelector<HTMLButtonElement>('#view-security button.danger')!);
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_security_plan')?.args).toEqual({ paths: [PLANTED] });
    expect(dialog()!.textContent).toContain(said);
    await click(button(dialog()!, 'Quarantine'));
    expect(app.container.querySelector('#view-security')!.textContent).toContain(after);
  });

  it("the confirmation says beforehand that an administrator's entry stays and is turned off for you", async () => {
    const SYSTEM = '/etc/xdg/autostart/updater.desktop';
    const app = alerted(scanReport({ security_items: [{ ...planted, label: 'Updater', plist_path: SYSTEM }] }), {
      kuv_security_plan: () => ({
        manager: true,
        jobs: [
          {
            plist_path: SYSTEM,
            unit: null,
            links: 0,
            folders: 0,
            running: null,
            override: '/home/u/.config/autostart/updater.desktop',
          },
        ],
      }),
      kuv_quarantine_security: () => ({ reply: 1, not_moved: [] }),
    });
    await app.navigate('security', SYSTEM);
    await click(app.container.querySelector<HTMLButtonElement>('#view-security button.danger')!);
    expect(dialog()!.textContent).toContain(
      'stays where it is (a system file); turned off for you by /home/u/.config/autostart/updater.desktop (an entry with Hidden=true); from the next login',
    );
    await click(button(dialog()!, 'Quarantine'));
    expect(app.container.querySelector('#view-security')!.textContent).toContain('were turned off for you');
  });

  it('Show opens Security at the job: scanned first when not listed, then chosen alone and focused', async () => {
    const app = alerted();
    await app.navigate('security', PLANTED);
    expect(app.shownView()).toBe('view-security');
    expect(app.fake.count('kuv_scan')).toBe(1);
    expect(app.box(PLANTED)?.checked).toBe(true);
    expect(app.box('/home/u/Library/LaunchAgents/com.example.agent.plist')?.checked).toBe(false);
    expect(document.activeElement).toBe(app.box(PLANTED)?.closest('tr'));

    // Listed already: pointed at again without another scan.
    await app.navigate('overview');
    expect(app.shownView()).toBe('view-overview');
    await click(app.box('/home/u/Library/LaunchAgents/com.example.agent.plist'));
    await app.navigate('security', PLANTED);
    expect(app.fake.count('kuv_scan')).toBe(1);
    expect(app.box(PLANTED)?.checked).toBe(true);
    expect(app.box('/home/u/Library/LaunchAgents/com.example.agent.plist')?.checked).toBe(false);
  });

  it('a job no longer flagged costs one scan and changes nothing; Review opens Build sludge; other views are ignored', async () => {
    const app = alerted(scanReport());
    await app.navigate('security', PLANTED);
    expect(app.shownView()).toBe('view-security');
    expect(app.fake.count('kuv_scan')).toBe(1);
    expect(app.box('/home/u/Library/LaunchAgents/com.example.agent.plist')?.checked).toBe(true);

    await app.navigate('sludge');
    expect(app.shownView()).toBe('view-sludge');
    await app.navigate('settings');
    expect(app.shownView()).toBe('view-sludge');
    expect(app.fake.count('kuv_scan')).toBe(1);
  });

  it("a runaway's click opens Processes with that process in the Inspector", async () => {
    const app = alerted(scanReport(), {
      kuv_get_active_processes: () => [activeProcess(40, 'node', { is_zombie: true, category: 'zombie' })],
      kuv_inspect_process: ({ pid }) => processInspection(Number(pid)),
    });
    await app.navigate('processes', undefined, 40);
    expect(app.shownView()).toBe('view-processes');
    expect(app.fake.calls.filter((c) => c.cmd === 'kuv_inspect_process').map((c) => c.args)).toEqual([{ pid: 40 }]);
    expect(app.container.querySelector('#inspector-title')?.textContent).toContain('PID 40');
    expect(app.container.querySelector('#inspector-title')?.textContent).toContain('node');
  });
});

describe('Vault', () => {
  const entry = (id: string, ts: string): QuarantineEntry => ({
    id,
    original_path: `/p/${id}`,
    quarantine_path: `/h/.kuv/quarantine/${id}`,
    timestamp: ts,
    size_bytes: 2048,
    item_type: 'npm_node_modules',
  });

  it('lists newest first and shows a refused restore in plain words', async () => {
    const entries = [entry('older', '2025-01-01T00:00:00+00:00'), entry('newer', '2025-02-01T00:00:00+00:00')];
    const app = deck({
      kuv_quarantine_list: () => entries,
      kuv_get_quarantine_path: () => '/h/.kuv/quarantine',
      kuv_quarantine_restore: () => {
        throw 'File exists (os error 17)';
      },
    });
    await openView(app.container, 'vault');
    const rows = [...app.container.querySelectorAll('table[aria-label="Quarantined items"] tbody tr')];
    expect(rows.map((r) => r.querySelector('.path')?.getAttribute('title'))).toEqual(['/p/newer', '/p/older']);
    // The vault's own path tells the pages where home is: paths below it read "~/…".
    const vaultPath = app.container.querySelector('#view-vault .view-top .path')!;
    expect(vaultPath.textContent).toContain('~/.kuv/quarantine');
    expect(vaultPath.getAttribute('title')).toBe('/h/.kuv/quarantine');

    await click(button(rows[1]!, 'Restore…'));
    expect(dialog()?.textContent).toContain('/p/older');
    await click(button(dialog()!, 'Restore'));
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_quarantine_restore')?.args).toEqual({ id: 'older', details: true });
    expect(app.container.querySelector('[role="alert"]')?.textContent).toBe(
      '/p/older already exists; move it away or restore to another folder.',
    );
    expect(app.fake.count('kuv_quarantine_list')).toBe(2);
  });

  it('deletes the chosen items for good after naming them, and restores into another folder', async () => {
    let entries = [entry('a', '2025-01-01T00:00:00+00:00'), entry('b', '2025-02-01T00:00:00+00:00')];
    const app = deck({
      kuv_quarantine_list: () => entries,
      kuv_get_quarantine_path: () => '/h/.kuv/quarantine',
      kuv_quarantine_restore: (args) => {
        entries = entries.filter((e) => e.id !== args.id);
        return `${String(args.to)}/a`;
      },
      // "a" is busy: it stays listed and its failure is named.
      kuv_quarantine_purge: (args) => {
        entries = entries.filter((e) => e.id === 'a' || !(args.ids as string[]).includes(e.id));
        return { purged: ['b'], bytes_freed: 4096, failed: [{ id: 'a', error: 'Device or resource busy' }] };
      },
    });
    await openView(app.container, 'vault');
    const view = app.container.querySelector('#view-vault')!;
    const row = (id: string) =>
      [...view.querySelectorAll('table[aria-label="Quarantined items"] tbody tr')].find(
        (r) => r.querySelector('.path')?.getAttribute('title') === `/p/${id}`,
      )!;

    for (const box of view.querySelectorAll<HTMLInputElement>('tbody input[type="checkbox"]')) await click(box);
    await click(button(view, 'Delete 2 items…'));
    expect(dialog()?.textContent).toContain('4.0 KiB');
    expect([...dialog()!.querySelectorAll('.path')].map((p) => p.getAttribute('title'))).toEqual(['/p/b', '/p/a']);
    await click(button(dialog()!, 'Delete permanently'));
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_quarantine_purge')?.args).toEqual({ ids: ['b', 'a'] });
    expect(view.textContent).toContain('Deleted 1 item for good, freeing 4.0 KiB.');
    expect(view.querySelector('[role="alert"]')?.textContent).toBe('/p/a: not deleted: Device or resource busy');

    await click(button(row('a'), 'Restore…'));
    await type(dialog()!.querySelector('input')!, '/elsewhere');
    await click(button(dialog()!, 'Restore'));
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_quarantine_restore')?.args).toEqual({
      id: 'a',
      to: '/elsewhere',
      details: true,
    });
    expect(view.textContent).toContain('Restored to /elsewhere/a.');
  });

  it('restores the chosen items one by one, in the order shown, and names each refusal', async () => {
    const entries = [entry('a', '2025-01-01T00:00:00+00:00'), entry('b', '2025-02-01T00:00:00+00:00'), entry('c', '2025-03-01T00:00:00+00:00')];
    const app = deck({
      kuv_quarantine_list: () => entries,
      kuv_get_quarantine_path: () => '/h/.kuv/quarantine',
      kuv_quarantine_restore: ({ id }) => {
        if (id === 'b') throw 'File exists (os error 17)';
        return `/p/${id}`;
      },
    });
    await openView(app.container, 'vault');
    const view = app.container.querySelector('#view-vault')!;
    expect(button(view, 'Restore…')?.disabled).toBe(true);
    const boxes = [...view.querySelectorAll<HTMLInputElement>('tbody input[type="checkbox"]')];
    expect(boxes.some((b) => b.checked)).toBe(false);
    await click(boxes[0]);
    await click(boxes[2]);
    await click(boxes[1]);
    await click(button(view, 'Restore 3 items…'));
    expect([...dialog()!.querySelectorAll('.path')].map((p) => p.getAttribute('title'))).toEqual(['/p/c', '/p/b', '/p/a']);
    await click(button(dialog()!, 'Restore'));
    const restored = app.fake.calls.filter((c) => c.cmd === 'kuv_quarantine_restore').map((c) => c.args);
    expect(restored).toEqual([
      { id: 'c', details: true },
      { id: 'b', details: true },
      { id: 'a', details: true },
    ]);
    expect(view.textContent).toContain('Restored 2 items to where they came from.');
    expect(view.querySelector('[role="alert"]')?.textContent).toBe(
      '/p/b already exists; move it away or restore to another folder.',
    );
  });

  // Browse… in the restore dialog asks the shell's folder dialog, starting where the field points.
  it.each([
    {
      name: 'a chosen folder fills the field, read from home, and the restore goes there',
      typed: '~/old',
      picker: (): string | null => '/h/builds/kept',
      start: { start: '/h/old' },
      field: '~/builds/kept',
      error: null,
      restore: { id: 'a', to: '/h/builds/kept', details: true },
    },
    {
      name: 'a cancelled dialog leaves an empty field empty and the item goes back where it came from',
      typed: '',
      picker: (): string | null => null,
      start: { start: '/h' },
      field: '',
      error: null,
      restore: { id: 'a', details: true },
    },
    {
      name: 'without the shell the field keeps what was typed and the failure is named',
      typed: '/elsewhere',
      picker: undefined,
      start: { start: '/elsewhere' },
      field: '/elsewhere',
      error: 'command shell_pick_folder not found',
      restore: { id: 'a', to: '/elsewhere', details: true },
    },
  ])('browses for the folder to restore into: $name', async ({ typed, picker, start, field, error, restore }) => {
    const app = deck({
      kuv_quarantine_list: () => [entry('a', '2025-01-01T00:00:00+00:00')],
      kuv_get_quarantine_path: () => '/h/.kuv/quarantine',
      kuv_quarantine_restore: (args) => String(args.to ?? '/p/a'),
      ...(picker && { shell_pick_folder: picker }),
    });
    await openView(app.container, 'vault');
    await click(button(app.container.querySelector('#view-vault tbody')!, 'Restore…'));
    const input = dialog()!.querySelector<HTMLInputElement>('#restore-folder')!;
    await type(input, typed);
    await click(button(dialog()!, 'Browse…'));
    expect(app.fake.calls.find((c) => c.cmd === 'shell_pick_folder')?.args).toEqual(start);
    expect(input.value).toBe(field);
    expect(dialog()!.querySelector('#restore-folder-error')?.textContent ?? null).toBe(error);

    await click(button(dialog()!, 'Restore'));
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_quarantine_restore')?.args).toEqual(restore);
  });

  it('says so when the vault is empty', async () => {
    const app = deck({ kuv_quarantine_list: () => [], kuv_get_quarantine_path: () => '/h/v' });
    await openView(app.container, 'vault');
    expect(app.text()).toContain('The vault is empty');
  });
});

describe('Processes', () => {
  it('polls only while shown, highlights zombies and opens the inspector with its tree', async () => {
    const rows = [
      activeProcess(40, 'node', { is_zombie: true, category: 'zombie', child_count: 1, memory_mb: 900 }),
      activeProcess(41, 'esbuild', { parent_pid: 40, parent_name: 'node', category: 'dev_tool' }),
    ];
    const app = deck(
      {
        kuv_get_active_processes: () => rows,
        kuv_inspect_process: ({ pid }) => processInspection(Number(pid)),
        kuv_chill_process: () => 2,
      },
      shown,
    );
    await settle();
    expect(app.fake.count('kuv_get_active_processes')).toBe(0);
    await openView(app.container, 'processes');
    expect(app.fake.count('kuv_get_active_processes')).toBe(1);
    const zombieRow = app.container.querySelector('tbody tr.zombie');
    expect(zombieRow?.textContent).toContain('node');

    await click(zombieRow);
    const inspector = app.container.querySelector('aside.inspector')!;
    expect(inspector.querySelector('[aria-label="Descendant tree"]')?.textContent).toContain(
      'esbuild PID 41',
    );
    await click(button(inspector, 'Terminate tree…'));
    expect(dialog()?.textContent).toContain('1 descendant');
    await click(button(dialog()!, 'Terminate'));
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_chill_process')?.args).toEqual({
      pid: 40,
      freezeOnly: false,
    });
    expect(inspector.textContent).toContain('Asked 2 processes to close.');

    await openView(app.container, 'overview');
    const polled = app.fake.count('kuv_get_active_processes');
    await settle();
    expect(app.fake.count('kuv_get_active_processes')).toBe(polled);
  });
  it('asks only the zombies it listed to close, naming them', async () => {
    const rows = [
      activeProcess(40, 'node', { is_zombie: true, category: 'zombie' }),
      activeProcess(41, 'esbuild', { category: 'dev_tool' }),
      activeProcess(42, 'vite', { is_zombie: true, category: 'zombie' }),
    ];
    const app = deck({ kuv_get_active_processes: () => rows, kuv_chill_procs: () => 2 }, shown);
    await openView(app.container, 'processes');
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_get_active_processes')?.args).toEqual({
      includeTargets: true,
    });
    await click(button(app.container, 'Ask runaway processes to close…'));
    expect(dialog()?.textContent).toContain('These 2 processes are asked');
    expect(dialog()?.textContent).toContain('node (PID 40)');
    expect(dialog()?.textContent).toContain('vite (PID 42)');
    // A zombie that turns up while the dialog is open is not among those asked.
    rows.push(activeProcess(43, 'webpack', { is_zombie: true, category: 'zombie' }));
    await click(button(dialog()!, 'Ask to close'));
    expect(app.fake.calls.find((c) => c.cmd === 'kuv_chill_procs')?.args).toEqual({
      processes: [
        { pid: 40, startTicks: 1040 },
        { pid: 42, startTicks: 1042 },
      ],
    });
    expect(app.text()).toContain('2 runaway processes asked to close.');
  });
});

describe('Popout', () => {
  it('shows the last scan and opens the Control Deck', async () => {
    const fake = fakeBridge(
      {
        kuv_get_memory_stats: () => ({
          used_gb: 13.1,
          free_gb: 2.9000000000000004,
          app_resident_mb: 90,
          pressure_level: 'Warning',
          top_consumers: [],
        }),
        kuv_scan: () => scanReport(),
        open_dashboard: () => null,
      },
      'popout',
    );
    const client = createClient(fake.bridge);
    const scan = new ScanController(client, Date.now);
    const view = mount(<Popout client={client} embedded mocked={false} scan={scan} />);
    cleanup.push(() => view.unmount());
    await settle();
    expect(view.text()).toContain('Warning');
    expect(view.text()).toContain('No scan yet.');

    await click(button(view.container, 'Quick scan'));
    expect(view.container.querySelector('[data-testid="popout-reclaimable"]')?.textContent).toBe('400.0 MiB');
    expect(view.container.querySelector('[data-testid="popout-zombies"]')?.textContent).toBe('1');

    await click(button(view.container, 'Open Control Deck'));
    expect(fake.count('open_dashboard')).toBe(1);
    // Each figure opens the view that explains it.
    await click(button(view.container, /^Flagged login entries/));
    expect(fake.calls.at(-2)).toEqual({ cmd: 'open_dashboard', args: { view: 'security' } });
    await click(button(view.container, /^In the vault/));
    expect(fake.calls.at(-2)).toEqual({ cmd: 'open_dashboard', args: { view: 'vault' } });
  });
});
