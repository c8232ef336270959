import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import type { SecurityPlan } from '../api/records';
import { PathText } from '../components/PathText';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Empty, ErrorText, Notice, Spinner } from '../components/bits';
import { SortableTable, applySort } from '../components/Table';
import { plural } from '../lib/format';
import { ViewFrame } from '../components/ViewFrame';
import { useAction } from '../lib/hooks';
import { STARTUP_WORDS, launchCounts } from '../lib/launch';
import { chosenInOrder, useSelection, useSort } from '../lib/selection';
import { useStore } from '../lib/store';
import type { ScanController } from '../state/scan';
import { LAUNCH_AGENT_FOLDERS, SECURITY_COLUMNS } from './Overview';

export interface SecurityProps {
  client: KuvClient;
  scan: ScanController;
  /** A job to point at (an alert's Show): chosen alone and focused, after a scan if not listed. */
  pointAt?: { path: string } | null;
}

/** What a quarantine does to one job, beyond moving its file: said before it runs. */
export function planText(plan: SecurityPlan | null, path: string): string {
  const job = plan?.jobs.find((j) => j.plist_path === path);
  if (!plan || !job) return '';
  if (job.override !== null) {
    // A system file stays where it is: the person's own override turns it off for them.
    const by = `${job.override} (${job.unit === null ? 'an entry with Hidden=true' : 'a link to /dev/null'})`;
    const then =
      job.unit === null || !plan.manager
        ? 'from the next login'
        : job.running === false
          ? 'not running now'
          : 'the running unit will be asked to stop';
    return `stays where it is (a system file); turned off for you by ${by}; ${then}`;
  }
  if (job.unit === null) return '';
  const pieces = [
    ...(job.links > 0 ? [plural(job.links, 'link', 'links')] : []),
    ...(job.folders > 0 ? [plural(job.folders, 'drop-in folder', 'drop-in folders')] : []),
  ];
  const moved = pieces.length > 0 ? `moved with its ${pieces.join(' and ')}` : 'moved';
  if (!plan.manager) return `${moved}; takes effect at the next login (no user service manager answers)`;
  if (job.running === false) return `${moved}; not running now`;
  return `${moved}; the running unit will be asked to stop`;
}

export function Security({ client, scan, pointAt = null }: SecurityProps) {
  const state = useStore(scan.store);
  const [confirming, setConfirming] = useState(false);
  const [plan, setPlan] = useState<SecurityPlan | null>(null);
  const quarantine = useAction(async (paths: string[]) => {
    const moved = await client.quarantineSecurity(paths);
    scan.markStale();
    return { moved, asked: paths };
  });
  const items = state.report?.security_items ?? [];
  const { sort, setSort } = useSort({ key: 'threat', dir: 'desc' });
  const { selected, setSelected } = useSelection(items.map((r) => r.plist_path));
  const ordered = useMemo(() => applySort(items, SECURITY_COLUMNS, sort), [items, sort]);
  const chosen = chosenInOrder(ordered, (r) => r.plist_path, selected);
  const table = useRef<HTMLDivElement>(null);
  // The pointing in progress: scanned for once when the job is not in the report yet.
  const pointing = useRef<{ target: { path: string }; scanned: boolean } | null>(null);
  useEffect(() => {
    if (pointAt) pointing.current = { target: pointAt, scanned: false };
  }, [pointAt]);
  useEffect(() => {
    const now = pointing.current;
    if (!now || state.inflight > 0) return;
    const path = now.target.path;
    if (items.some((r) => r.plist_path === path)) {
      pointing.current = null;
      setSelected(new Set([path]));
      const box = [...(table.current?.querySelectorAll<HTMLInputElement>('td.check input') ?? [])].find(
        (b) => b.getAttribute('aria-label') === `Choose ${path}`,
      );
      box?.closest('tr')?.focus();
    } else if (!now.scanned) {
      now.scanned = true;
      void scan.scan(state.reportTarget);
    } else {
      // Scanned and still not flagged: moved, kept or changed since the alert.
      pointing.current = null;
    }
  }, [pointAt, items, state.inflight]);
  const ask = () => {
    if (chosen.length === 0 || quarantine.busy) return;
    setPlan(null);
    setConfirming(true);
    // Read while the dialog is open: the dialog says what will happen once it is known.
    client.securityPlan(chosen.map((r) => r.plist_path)).then(setPlan, () => setPlan(null));
  };
  const stopsUnits = plan?.manager === true && plan.jobs.some((j) => j.unit !== null);
  const turnsOff = plan?.jobs.some((j) => j.override !== null) === true;

  return (
    <ViewFrame
      id="security"
      title="Security"
      lead={<>{STARTUP_WORDS.Many} whose program is missing, feeds an interpreter a payload, or runs unsigned from a hidden or temporary folder. Checked in {LAUNCH_AGENT_FOLDERS}.</>}
      toolbar={
        <div class="toolbar">
          <button type="button" class="primary" data-refresh onClick={() => void scan.scan(state.reportTarget)}>
            {state.inflight > 0 ? (
              <>
                <Spinner /> Scanning…
              </>
            ) : (
              'Scan'
            )}
          </button>
          <button
            type="button"
            class="danger"
            disabled={chosen.length === 0 || quarantine.busy}
            onClick={ask}
          >
            {chosen.length > 0 ? `Quarantine ${launchCounts(chosen.map((r) => r.plist_path))}…` : 'Quarantine…'}
          </button>
        </div>
      }
    >
      {state.notice && <Notice>{state.notice}</Notice>}
      <ErrorText text={state.error} />
      <ErrorText text={quarantine.error} />
      {quarantine.result !== undefined && (
        <Notice>
          {quarantine.result.moved === quarantine.result.asked.length
            ? `Moved ${launchCounts(quarantine.result.asked)} into the vault.`
            : `Moved ${quarantine.result.moved} of ${launchCounts(quarantine.result.asked)} into the vault; the others were no longer flagged or could not be moved.`}{' '}
          {stopsUnits
            ? 'Their links went with them; the user service manager reloaded, and units that were running were asked to stop.'
            : 'What they start was not stopped: it no longer starts at the next login.'}
          {turnsOff &&
            ' Entries in system folders stayed where they are and were turned off for you; restoring them from the vault turns them back on.'}
        </Notice>
      )}
      {!state.report && state.inflight === 0 && <Empty>No scan yet: scan to check what starts at login.</Empty>}
      {state.report && items.length === 0 && (
        <Empty>Nothing flagged in {LAUNCH_AGENT_FOLDERS}.</Empty>
      )}
      {items.length > 0 && (
        <div ref={table}>
          <SortableTable
            label={`Flagged ${STARTUP_WORDS.many}`}
            columns={SECURITY_COLUMNS}
            rows={items}
            rowKey={(r) => r.plist_path}
            sort={sort}
            onSort={setSort}
            selection={{ selected, onChange: setSelected }}
            onDelete={ask}
          />
        </div>
      )}
      {confirming && (
        <ConfirmDialog
          title={`Move ${launchCounts(chosen.map((r) => r.plist_path))} into the vault?`}
          confirmLabel="Quarantine"
          danger
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void quarantine.run(chosen.map((r) => r.plist_path));
          }}
        >
          <p>
            Each file is checked again first and moved into the vault (restorable) only if it is
            still flagged:
          </p>
          <ul>
            {chosen.map((item) => (
              <li key={item.plist_path}>
                <PathText path={item.plist_path} copy={false} /> ({item.threat_level})
                {planText(plan, item.plist_path) && <>: {planText(plan, item.plist_path)}</>}
              </li>
            ))}
          </ul>
        </ConfirmDialog>
      )}
    </ViewFrame>
  );
}
