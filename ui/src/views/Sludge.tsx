import { useMemo, useRef, useState } from 'preact/hooks';
import { isCancelled, type KuvClient, type Progress } from '../api/client';
import type { MeasureReport } from '../api/records';
import { PathText } from '../components/PathText';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ProgressView } from '../components/Progress';
import { Empty, ErrorText, Notice, Size, Spinner } from '../components/bits';
import { SortableTable, applySort } from '../components/Table';
import { exactBytes, formatBytes, formatDuration, plural } from '../lib/format';
import { ViewFrame } from '../components/ViewFrame';
import { announce } from '../lib/announce';
import { useAction, useElapsed } from '../lib/hooks';
import { chosenInOrder, useSelection, useSort } from '../lib/selection';
import { useRefreshOn } from '../lib/shell';
import { FolderField, useFolderTarget, whereText } from './FolderField';
import { SLUDGE_COLUMNS, allKeptText, withKept } from './Overview';

export function Sludge({
  client,
  active,
  onMoved,
}: {
  client: KuvClient;
  active: boolean;
  onMoved: () => void;
}) {
  const target = useFolderTarget(client);
  const [measuredFor, setMeasuredFor] = useState<string | null>(null);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const abort = useRef<AbortController | null>(null);
  // The measurement or sweep under way reports here and stops on Cancel.
  function tracked() {
    abort.current = new AbortController();
    setProgress(null);
    return { signal: abort.current.signal, onProgress: setProgress };
  }
  function untracked() {
    abort.current = null;
    setProgress(null);
  }
  const measure = useAction(async (dir: string): Promise<MeasureReport> => {
    setStartedAt(Date.now());
    try {
      const report = await client.measureSludge(dir, tracked());
      setMeasuredFor(dir);
      announce(`Measured: ${plural(report.items.length, 'folder', 'folders')}, ${formatBytes(report.total_bytes_measured)}.`);
      return report;
    } finally {
      setStartedAt(null);
      untracked();
    }
  });
  const sweep = useAction(async (dir: string, paths: string[]) => {
    try {
      return await client.sweepSludge(dir, paths, tracked());
    } finally {
      // Also after a cancel: the folders moved before it stay in the vault.
      onMoved();
      untracked();
    }
  });
  const elapsed = useElapsed(startedAt);
  const report = measure.result;
  // Folders moved or restored by any command: the measurement is measured again, so the rows,
  // totals and the Sweep button never speak of folders that are gone.
  useRefreshOn(['sludge', 'vault'], active, () => {
    if (measure.result && !measure.busy) void measure.run(measuredFor ?? '');
  });
  const where = whereText(measuredFor, target.home);
  const items = report?.items ?? [];
  const { rows, keptReason } = useMemo(() => withKept(items, report?.kept, report?.outside_git), [report]);
  const { sort, setSort } = useSort({ key: 'size', dir: 'desc' });
  const { selected, setSelected } = useSelection(items.map((r) => r.path));
  const ordered = useMemo(() => applySort(rows, SLUDGE_COLUMNS, sort), [rows, sort]);
  const chosen = chosenInOrder(ordered, (r) => r.path, selected);
  const chosenBytes = chosen.reduce((sum, r) => sum + r.size_bytes, 0);
  const ask = () => {
    if (chosen.length > 0 && !sweep.busy) setConfirming(true);
  };

  return (
    <ViewFrame
      id="sludge"
      title="Build sludge"
      lead="Regenerable build folders (target, node_modules, venvs, caches) in projects that are not being worked on."
      toolbar={
        <form
          class="toolbar"
          onSubmit={(e) => {
            e.preventDefault();
            void target.resolve().then((dir) => {
              if (dir !== undefined) void measure.run(dir ?? '');
            });
          }}
        >
          <FolderField target={target} id="sludge-folder" />
          <button type="submit" class="primary" disabled={measure.busy} data-refresh>
            {measure.busy ? (
              <>
                <Spinner /> Measuring… {formatDuration(elapsed / 1000)}
              </>
            ) : (
              'Measure'
            )}
          </button>
          <button
            type="button"
            class="danger"
            disabled={chosen.length === 0 || sweep.busy}
            onClick={ask}
          >
            {sweep.busy ? 'Sweeping…' : `Sweep ${chosen.length > 0 ? plural(chosen.length, 'folder', 'folders') : 'sludge'}…`}
          </button>
        </form>
      }
    >
      {(measure.busy || sweep.busy) && (
        <ProgressView
          progress={progress}
          elapsedMs={measure.busy ? elapsed : 0}
          onCancel={() => abort.current?.abort()}
          testId="sludge-progress"
        />
      )}
      {[measure.error, sweep.error].map((text, i) =>
        isCancelled(text) ? <Notice key={i}>{text}</Notice> : <ErrorText key={i} text={text} />,
      )}
      {sweep.result && (
        <Notice>
          Moved {plural(sweep.result[2], 'folder', 'folders')} (<Size bytes={sweep.result[0]} />)
          into the vault, where each can be restored.
        </Notice>
      )}

      {!report && !measure.busy && !measure.error && (
        <Empty>Measure a folder, or leave the folder empty for {whereText(null)}.</Empty>
      )}
      {report && (
        <>
          <div class="cards">
            <div class="card">
              <span class="card-label">Reclaimable</span>
              <span class="card-value" title={exactBytes(report.total_bytes_measured)}>
                {formatBytes(report.total_bytes_measured)}
              </span>
              <span class="card-sub">in {plural(report.items.length, 'folder', 'folders')}</span>
            </div>
            <div class="card">
              <span class="card-label">Artefact folders found</span>
              <span class="card-value">{report.total_dirs_measured}</span>
              <span class="card-sub">
                {report.items.length} to reclaim, {keptReason.size} kept
              </span>
            </div>
          </div>
          {report.total_dirs_measured === 0 && (
            <Empty>No artefact folders of 1 MiB or more in {where}.</Empty>
          )}
          {report.items.length === 0 && rows.length > 0 && (
            <Empty>{allKeptText(where, rows.length)}</Empty>
          )}
          {rows.length > 0 && (
            <SortableTable
              label="Build artefacts"
              columns={SLUDGE_COLUMNS}
              rows={rows}
              rowKey={(r) => r.path}
              sort={sort}
              onSort={setSort}
              selection={{
                selected,
                onChange: setSelected,
                lockedReason: (path) => keptReason.get(path) ?? null,
              }}
              onDelete={ask}
            />
          )}
        </>
      )}
      {confirming && report && (
        <ConfirmDialog
          title={`Move ${plural(chosen.length, 'folder', 'folders')} into the vault?`}
          confirmLabel="Sweep"
          danger
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void sweep.run(measuredFor ?? '', chosen.map((r) => r.path));
          }}
        >
          <p>
            These folders (<Size bytes={chosenBytes} /> as measured) go into the quarantine vault,
            from where each can be restored. Each is looked at again first: one that is no longer
            judged reclaimable stays where it is.
          </p>
          <ul>
            {chosen.map((item) => (
              <li key={item.path}>
                <PathText path={item.path} copy={false} /> <Size bytes={item.size_bytes} />
              </li>
            ))}
          </ul>
        </ConfirmDialog>
      )}
    </ViewFrame>
  );
}
