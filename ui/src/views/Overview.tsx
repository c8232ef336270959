import { useMemo, useState } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import type { ScanReport } from '../api/records';
import { BarChart } from '../components/charts';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Badge, Empty, ErrorText, Notice, Size, Spinner } from '../components/bits';
import { PathText } from '../components/PathText';
import { type Column, SortableTable } from '../components/Table';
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
import { useStore } from '../lib/store';
import type { ScanController } from '../state/scan';
import { FolderField, useFolderTarget, whereText } from './FolderField';
import { ZombieTerminator } from './ZombieTerminator';

export const LAUNCH_AGENT_FOLDERS = '~/Library/LaunchAgents, /Library/LaunchAgents and /Library/LaunchDaemons';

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
  { key: 'label', title: 'Label', sortBy: (r) => r.label, render: (r) => <span class="cell-text">{r.label}</span> },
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
    title: 'Property list',
    width: '30%',
    showFrom: 560,
    render: (r) => <PathText path={r.plist_path} />,
  },
  {
    key: 'why',
    title: 'Rationale',
    width: '35%',
    showFrom: 680,
    render: (r) => <span class="rationale">{r.rationale}</span>,
  },
];

/** Reclaimable bytes per artefact type, largest first. */
export function bytesByType(items: readonly SludgeRow[]) {
  const totals = new Map<string, number>();
  for (const item of items) {
    totals.set(item.pattern_type, (totals.get(item.pattern_type) ?? 0) + item.size_bytes);
  }
  return [...totals.entries()]
    .sort((a, b) => b[1] - a[1])
    .map(([type, bytes]) => ({
      label: typeLabel(type),
      value: bytes,
      display: formatBytes(bytes),
      title: `${type}: ${exactBytes(bytes)}`,
    }));
}

export function SweepPlan({ report, where }: { report: ScanReport; where: string }) {
  const nothing =
    report.sludge_items.length + report.zombie_items.length + report.security_items.length === 0;
  return (
    <div class="plan">
      <p>
        The sweep looks again at {where} and acts on what it finds then, which can differ from the
        last scan. Nothing is deleted: folders and files go into the quarantine vault and can be
        restored; processes are asked to close, never killed.
      </p>
      {nothing && <p>The last scan found nothing to act on.</p>}
      {report.sludge_items.length > 0 && (
        <section>
          <h3>
            Move {plural(report.sludge_items.length, 'folder', 'folders')} into the vault (
            {formatBytes(report.reclaimable_bytes)})
          </h3>
          <ul>
            {report.sludge_items.map((s) => (
              <li key={s.path}>
                <PathText path={s.path} copy={false} /> <Size bytes={s.size_bytes} />
              </li>
            ))}
          </ul>
        </section>
      )}
      {report.zombie_items.length > 0 && (
        <section>
          <h3>Ask {plural(report.zombie_items.length, 'process', 'processes')} to close</h3>
          <ul>
            {report.zombie_items.map((z) => (
              <li key={z.pid}>
                {z.name} (PID {z.pid})
              </li>
            ))}
          </ul>
        </section>
      )}
      {report.security_items.length > 0 && (
        <section>
          <h3>
            Move {plural(report.security_items.length, 'launch-agent file', 'launch-agent files')}{' '}
            into the vault
          </h3>
          <ul>
            {report.security_items.map((s) => (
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
  const chart = useMemo(() => (report ? bytesByType(report.sludge_items) : []), [report]);
  const where = whereText(state.reportTarget, target.home);
  const chill = useAction(() => client.chillProcs());

  return (
    <ViewFrame
      id="overview"
      title="Overview"
      lead="One scan for runaway processes, build sludge and suspicious launch agents."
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
          <button type="submit" class="primary" data-testid="scan">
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
            onClick={() => setConfirming(true)}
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
          No scan yet. A scan reads the process table, the launch-agent folders and your project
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
              <span class="card-label">Zombie processes</span>
              <span class="card-value" data-testid="zombie-count">
                {report.zombie_procs_count}
              </span>
            </div>
            <div class="card">
              <span class="card-label">Suspicious launch agents</span>
              <span class="card-value" data-testid="security-count">
                {report.suspicious_launch_count}
              </span>
            </div>
          </div>

          {chart.length > 0 && (
            <section class="panel">
              <h2>Reclaimable by type</h2>
              <BarChart bars={chart} label="Reclaimable space by artefact type" />
            </section>
          )}

          <section class="panel">
            <h2>Build sludge</h2>
            {report.sludge_items.length === 0 ? (
              <Empty>No reclaimable build artefacts in {where}.</Empty>
            ) : (
              <SortableTable
                label="Reclaimable build artefacts"
                columns={SLUDGE_COLUMNS}
                rows={report.sludge_items}
                rowKey={(r) => r.path}
              />
            )}
          </section>

          <section class="panel">
            <div class="panel-head">
              <h2>Zombie processes</h2>
              {report.zombie_items.length > 0 && (
                <ZombieTerminator
                  action={chill}
                  names={report.zombie_items.map((z) => `${z.name} (PID ${z.pid})`)}
                  onDone={() => scan.markStale()}
                />
              )}
            </div>
            {report.zombie_items.length === 0 ? (
              <Empty>No orphaned dev process is burning CPU among the running processes.</Empty>
            ) : (
              <SortableTable
                label="Zombie processes"
                columns={ZOMBIE_COLUMNS}
                rows={report.zombie_items}
                rowKey={(r) => r.pid}
                rowClass={() => 'zombie'}
              />
            )}
          </section>

          <section class="panel">
            <h2>Launch agents</h2>
            {report.security_items.length === 0 ? (
              <Empty>No flagged launch agent in {LAUNCH_AGENT_FOLDERS}.</Empty>
            ) : (
              <SortableTable
                label="Flagged launch agents"
                columns={SECURITY_COLUMNS}
                rows={report.security_items}
                rowKey={(r) => r.plist_path}
              />
            )}
          </section>
        </>
      )}

      {confirming && report && (
        <ConfirmDialog
          title="Sweep everything found?"
          confirmLabel="Sweep"
          danger
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void scan.sweep();
          }}
        >
          <SweepPlan report={report} where={where} />
        </ConfirmDialog>
      )}
    </ViewFrame>
  );
}
