import { useMemo, useState } from 'preact/hooks';
import type { KuvClient, ShownProcess } from '../api/client';
import type { KeptSludgeItem, ScanReport } from '../api/records';
import { StackedBars } from '../components/charts';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ProgressView } from '../components/Progress';
import { Badge, Empty, ErrorText, Notice, Size, Spinner } from '../components/bits';
import { PathText } from '../components/PathText';
import { type Column, SortableTable, applySort } from '../components/Table';
import { ViewFrame } from '../components/ViewFrame';
import {
  exactBytes,
  formatBytes,
  formatDuration,
  formatMb,
  formatPercent,
  plural,
  typeLabel,
} from '../lib/format';
import { useAction, useElapsed } from '../lib/hooks';
import { ON_LINUX, STARTUP_WORDS, jobRationale, launchCounts, launchFolders, launchNoun, launchSource } from '../lib/launch';
import { chosenInOrder, useSelection, useSort } from '../lib/selection';
import { useStore } from '../lib/store';
import { type ScanController, shownChoice } from '../state/scan';
import { FolderField, useFolderTarget, whereText } from './FolderField';
import { ZombieTerminator } from './ZombieTerminator';

export const LAUNCH_AGENT_FOLDERS = launchFolders(ON_LINUX);

type SludgeRow = ScanReport['sludge_items'][number];
type ZombieRow = ScanReport['zombie_items'][number];
type SecurityRow = ScanReport['security_items'][number];

export const SLUDGE_COLUMNS: Column<SludgeRow>[] = [
  { key: 'path', title: 'Folder', sortBy: (r) => r.path, render: (r) => <PathText path={r.path} /> },
  {
    key: 'type',
    title: 'Type',
    width: '9rem',
    showFrom: 560,
    sortBy: (r) => typeLabel(r.pattern_type),
    render: (r) => <Badge kind="type">{typeLabel(r.pattern_type)}</Badge>,
  },
  {
    key: 'size',
    title: 'Size',
    width: '6.5rem',
    numeric: true,
    naturalDir: 'desc',
    sortBy: (r) => r.size_bytes,
    render: (r) => <Size bytes={r.size_bytes} />,
  },
  {
    key: 'why',
    title: 'Rationale',
    width: '40%',
    showFrom: 720,
    render: (r) => <span class="rationale">{r.rationale}</span>,
  },
];

/**
 * The rationale as the pages word it. The backend's sentence for a long-untouched folder speaks of
 * its "Repository" also when none holds it and the days are the folder's own age; say so.
 */
export function ownRationale(rationale: string, outsideGit: boolean): string {
  const untouched = /^Repository untouched for (\d+) days with clean working tree\. (.*)$/.exec(rationale);
  if (!outsideGit || !untouched) return rationale;
  return `No git repository; folder untouched for ${untouched[1]} days. ${untouched[2]}`;
}

/**
 * The reclaimable folders and, beside them, the kept ones (shown greyed with why they stay, never
 * choosable). A report kept from before the kept folders were asked for has none.
 */
export function withKept(
  items: readonly SludgeRow[],
  kept: readonly KeptSludgeItem[] | undefined,
  outsideGit: readonly string[] = [],
) {
  const reclaimable = new Set(items.map((r) => r.path));
  const shown = (kept ?? []).filter((k) => !reclaimable.has(k.path));
  const outside = new Set(outsideGit);
  return {
    rows: [...items, ...shown].map((r) =>
      outside.has(r.path) ? { ...r, rationale: ownRationale(r.rationale, true) } : r,
    ),
    keptReason: new Map(shown.map((k) => [k.path, `Kept: ${k.reason}`])),
  };
}

/** What to say when every artefact folder found is kept. */
export function allKeptText(where: string, count: number): string {
  return `Nothing to reclaim in ${where}: ${count === 1 ? 'the folder found is' : 'every folder found is'} kept, for the reason shown with it.`;
}

const ZOMBIE_COLUMNS: Column<ZombieRow>[] = [
  { key: 'pid', title: 'PID', width: '4.5rem', numeric: true, sortBy: (r) => r.pid, render: (r) => r.pid },
  { key: 'name', title: 'Name', main: true, sortBy: (r) => r.name, render: (r) => r.name },
  {
    key: 'cpu',
    title: 'CPU',
    width: '4.5rem',
    numeric: true,
    naturalDir: 'desc',
    sortBy: (r) => r.cpu_percent,
    render: (r) => formatPercent(r.cpu_percent),
  },
  {
    key: 'mem',
    title: 'Memory',
    width: '6.5rem',
    numeric: true,
    naturalDir: 'desc',
    sortBy: (r) => r.memory_mb,
    render: (r) => formatMb(r.memory_mb),
  },
  {
    key: 'why',
    title: 'Rationale',
    width: '45%',
    showFrom: 600,
    render: (r) => <span class="rationale">{r.rationale}</span>,
  },
];

export const SECURITY_COLUMNS: Column<SecurityRow>[] = [
  {
    key: 'label',
    title: 'Label',
    sortBy: (r) => r.label,
    render: (r) => (
      <>
        <span class="cell-text" title={r.label}>
          {r.label}
        </span>
        <span class="muted small">{launchNoun(launchSource(r.plist_path), 1)}</span>
      </>
    ),
  },
  {
    key: 'threat',
    title: 'Threat',
    width: '7.5rem',
    sortBy: (r) => (r.threat_level === 'Malicious' ? 2 : 1),
    naturalDir: 'desc',
    render: (r) => <Badge kind={r.threat_level.toLowerCase()}>{r.threat_level}</Badge>,
  },
  {
    key: 'plist',
    title: 'File',
    width: '30%',
    showFrom: 560,
    render: (r) => <PathText path={r.plist_path} />,
  },
  {
    key: 'why',
    title: 'Rationale',
    width: '35%',
    showFrom: 680,
    render: (r) => <span class="rationale">{jobRationale(r.rationale, r.plist_path)}</span>,
  },
];

/** The folder that holds an artefact folder: its project. */
function projectOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path;
}

/**
 * Where the reclaimable space sits: one row per project, largest first (the smallest beyond
 * `limit` summed into one row), each split by artefact type; types in order of their total.
 */
export function spaceByProject(items: readonly SludgeRow[], limit = 8) {
  const byProject = new Map<string, Map<string, number>>();
  const byType = new Map<string, number>();
  for (const item of items) {
    const project = projectOf(item.path);
    const types = byProject.get(project) ?? new Map<string, number>();
    types.set(item.pattern_type, (types.get(item.pattern_type) ?? 0) + item.size_bytes);
    byProject.set(project, types);
    byType.set(item.pattern_type, (byType.get(item.pattern_type) ?? 0) + item.size_bytes);
  }
  const sum = (m: Map<string, number>) => [...m.values()].reduce((a, b) => a + b, 0);
  const projects = [...byProject.entries()].sort((a, b) => sum(b[1]) - sum(a[1]));
  const shown = projects.slice(0, limit);
  const rest = projects.slice(limit);
  if (rest.length > 0) {
    const merged = new Map<string, number>();
    for (const [, types] of rest) for (const [t, b] of types) merged.set(t, (merged.get(t) ?? 0) + b);
    shown.push([`${rest.length} more projects`, merged]);
  }
  return {
    keys: [...byType.entries()].sort((a, b) => b[1] - a[1]).map(([t]) => t),
    typeTotals: byType,
    rows: shown.map(([project, types]) => ({
      project,
      segments: [...types.entries()].map(([key, value]) => ({ key, value })),
    })),
  };
}

export interface SweepChoice {
  sludge: SludgeRow[];
  zombies: ZombieRow[];
  agents: SecurityRow[];
}

/** What the sweep will touch: exactly the chosen rows, in the order the tables show them. */
export function SweepPlan({ choice, where }: { choice: SweepChoice; where: string }) {
  const { sludge, zombies, agents } = choice;
  const bytes = sludge.reduce((sum, s) => sum + s.size_bytes, 0);
  return (
    <div class="plan">
      <p>
        The sweep looks again at {where} and acts only on the items listed here that it still
        finds. Nothing is deleted: folders and files go into the quarantine vault and can be
        restored; processes are asked to close, never killed.
      </p>
      {sludge.length + zombies.length + agents.length === 0 && <p>Nothing is chosen.</p>}
      {sludge.length > 0 && (
        <section>
          <h3>
            Move {plural(sludge.length, 'folder', 'folders')} into the vault (
            <Size bytes={bytes} />)
          </h3>
          <ul>
            {sludge.map((s) => (
              <li key={s.path}>
                <PathText path={s.path} copy={false} /> <Size bytes={s.size_bytes} />
              </li>
            ))}
          </ul>
        </section>
      )}
      {zombies.length > 0 && (
        <section>
          <h3>Ask {plural(zombies.length, 'process', 'processes')} to close</h3>
          <ul>
            {zombies.map((z) => (
              <li key={z.pid}>
                {z.name} (PID {z.pid})
              </li>
            ))}
          </ul>
        </section>
      )}
      {agents.length > 0 && (
        <section>
          <h3>Move {launchCounts(agents.map((s) => s.plist_path))} into the vault</h3>
          <ul>
            {agents.map((s) => (
              <li key={s.plist_path}>
                <PathText path={s.plist_path} copy={false} />
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

export function Overview({ client, scan }: { client: KuvClient; scan: ScanController }) {
  const state = useStore(scan.store);
  const target = useFolderTarget(client);
  const [confirming, setConfirming] = useState(false);
  const elapsed = useElapsed(state.startedAt);
  const report = state.report;
  const space = useMemo(() => spaceByProject(report?.sludge_items ?? []), [report]);
  const where = whereText(state.reportTarget, target.home);
  const chill = useAction((shown: ShownProcess[]) => client.chillProcs(shown));
  const sludgeRows = report?.sludge_items ?? [];
  const agentRows = report?.security_items ?? [];
  const sludgeSort = useSort({ key: 'size', dir: 'desc' });
  const agentSort = useSort({ key: 'threat', dir: 'desc' });
  const sludgeChoice = useSelection(sludgeRows.map((r) => r.path));
  const sludge = useMemo(() => withKept(sludgeRows, report?.kept_sludge_items, report?.sludge_outside_git), [report]);
  const agentChoice = useSelection(agentRows.map((r) => r.plist_path));
  const choice: SweepChoice = {
    sludge: chosenInOrder(applySort(sludgeRows, SLUDGE_COLUMNS, sludgeSort.sort), (r) => r.path, sludgeChoice.selected),
    zombies: report?.zombie_items ?? [],
    agents: chosenInOrder(applySort(agentRows, SECURITY_COLUMNS, agentSort.sort), (r) => r.plist_path, agentChoice.selected),
  };
  const ask = () => {
    if (report && !state.sweeping) setConfirming(true);
  };

  return (
    <ViewFrame
      id="overview"
      title="Overview"
      lead={`One scan for runaway processes, build sludge and suspicious ${STARTUP_WORDS.many}.`}
      toolbar={
        <form
          class="toolbar"
          onSubmit={(e) => {
            e.preventDefault();
            void target.resolve().then((dir) => {
              if (dir !== undefined) void scan.scan(dir);
            });
          }}
        >
          <FolderField target={target} id="scan-folder" />
          <button type="submit" class="primary" data-testid="scan" data-refresh>
            {state.inflight > 0 ? (
              <>
                <Spinner /> Scanning… {formatDuration(elapsed / 1000)}
              </>
            ) : (
              'Scan'
            )}
          </button>
          <button
            type="button"
            class="danger"
            disabled={!report || state.sweeping}
            onClick={ask}
            data-testid="sweep"
          >
            {state.sweeping ? (
              <>
                <Spinner /> Sweeping…
              </>
            ) : (
              'Sweep…'
            )}
          </button>
        </form>
      }
    >
      {state.inflight > 0 && (
        <ProgressView
          progress={state.progress}
          elapsedMs={elapsed}
          onCancel={() => scan.cancelScan()}
          testId="scan-progress"
        />
      )}
      {state.sweeping && (
        <ProgressView
          progress={state.sweepProgress}
          elapsedMs={0}
          onCancel={() => scan.cancelSweep()}
          testId="sweep-progress"
        />
      )}
      {state.notice && <Notice>{state.notice}</Notice>}
      <ErrorText text={state.error} />
      <ErrorText text={state.sweepError} />
      {state.sweepReport && (
        <Notice>
          Sweep done: moved {plural(state.sweepReport.items_quarantined, 'item', 'items')} into the
          vault (<Size bytes={state.sweepReport.bytes_freed} />, each restorable);{' '}
          {plural(state.sweepReport.procs_killed, 'process', 'processes')} asked to close.
        </Notice>
      )}
      {state.stale && report && (
        <p class="hint">Items were moved or processes closed since this scan: scan again to refresh.</p>
      )}

      {!report && state.inflight === 0 && !state.error && (
        <Empty>
          No scan yet. A scan reads the process table, the {STARTUP_WORDS.many} and your project
          folders; it changes nothing.
        </Empty>
      )}

      {report && (
        <>
          <div class="cards">
            <div class="card">
              <span class="card-label">Reclaimable</span>
              <span class="card-value" title={exactBytes(report.reclaimable_bytes)} data-testid="reclaimable">
                {formatBytes(report.reclaimable_bytes)}
              </span>
              <span class="card-sub">{plural(report.sludge_items.length, 'folder', 'folders')}</span>
            </div>
            <div class="card">
              <span class="card-label">Runaway processes</span>
              <span class="card-value" data-testid="zombie-count">
                {report.zombie_procs_count}
              </span>
            </div>
            <div class="card">
              <span class="card-label">Suspicious {STARTUP_WORDS.many}</span>
              <span class="card-value" data-testid="security-count">
                {report.suspicious_launch_count}
              </span>
            </div>
          </div>

          {space.rows.length > 0 && (
            <section class="panel">
              <h2>Where the reclaimable space sits</h2>
              <StackedBars
                label="Reclaimable space by project and artefact type"
                rows={space.rows.map((r) => ({
                  id: r.project,
                  label: r.project.startsWith('/') || /^[A-Za-z]:/.test(r.project) ? <PathText path={r.project} copy={false} /> : r.project,
                  segments: r.segments,
                }))}
                keys={space.keys}
                format={formatBytes}
                name={typeLabel}
                legend={(key) => `${typeLabel(key)} ${formatBytes(space.typeTotals.get(key) ?? 0)}`}
              />
            </section>
          )}

          <section class="panel">
            <h2>Build sludge</h2>
            {sludge.rows.length === 0 ? (
              <Empty>No reclaimable build artefacts in {where}.</Empty>
            ) : (
              <>
                {report.sludge_items.length === 0 && <Empty>{allKeptText(where, sludge.rows.length)}</Empty>}
                <SortableTable
                  label="Build artefacts"
                  columns={SLUDGE_COLUMNS}
                  rows={sludge.rows}
                  rowKey={(r) => r.path}
                  sort={sludgeSort.sort}
                  onSort={sludgeSort.setSort}
                  selection={{
                    selected: sludgeChoice.selected,
                    onChange: sludgeChoice.setSelected,
                    lockedReason: (path) => sludge.keptReason.get(path) ?? null,
                  }}
                  onDelete={ask}
                />
              </>
            )}
          </section>

          <section class="panel">
            <div class="panel-head">
              <h2>Runaway processes</h2>
              {report.zombie_items.length > 0 && (
                <ZombieTerminator
                  action={chill}
                  shown={shownChoice(report).processes ?? []}
                  onDone={() => scan.markStale()}
                />
              )}
            </div>
            {report.zombie_items.length === 0 ? (
              <Empty>No orphaned dev process is burning CPU among the running processes.</Empty>
            ) : (
              <SortableTable
                label="Runaway processes"
                columns={ZOMBIE_COLUMNS}
                rows={report.zombie_items}
                rowKey={(r) => r.pid}
                rowClass={() => 'zombie'}
              />
            )}
          </section>

          <section class="panel">
            <h2>{STARTUP_WORDS.Many}</h2>
            {report.security_items.length === 0 ? (
              <Empty>Nothing flagged in {LAUNCH_AGENT_FOLDERS}.</Empty>
            ) : (
              <SortableTable
                label={`Flagged ${STARTUP_WORDS.many}`}
                columns={SECURITY_COLUMNS}
                rows={report.security_items}
                rowKey={(r) => r.plist_path}
                sort={agentSort.sort}
                onSort={agentSort.setSort}
                selection={{ selected: agentChoice.selected, onChange: agentChoice.setSelected }}
                onDelete={ask}
              />
            )}
          </section>
        </>
      )}

      {confirming && report && (
        <ConfirmDialog
          title="Sweep the chosen items?"
          confirmLabel="Sweep"
          danger
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void scan.sweep([...choice.sludge.map((r) => r.path), ...choice.agents.map((r) => r.plist_path)]);
          }}
        >
          <SweepPlan choice={choice} where={where} />
        </ConfirmDialog>
      )}
    </ViewFrame>
  );
}
