import { useState } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import type { MeasureReport } from '../api/records';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Empty, ErrorText, Notice, Size, Spinner } from '../components/bits';
import { SortableTable } from '../components/Table';
import { exactBytes, formatDuration, formatGb, plural } from '../lib/format';
import { useAction, useElapsed } from '../lib/hooks';
import { useRefreshOn } from '../lib/shell';
import { FolderField, whereText } from './FolderField';
import { SLUDGE_COLUMNS } from './Overview';

export function Sludge({
  client,
  active,
  onMoved,
}: {
  client: KuvClient;
  active: boolean;
  onMoved: () => void;
}) {
  const [folder, setFolder] = useState('');
  const [measuredFor, setMeasuredFor] = useState<string | null>(null);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [confirming, setConfirming] = useState(false);
  const measure = useAction(async (dir: string): Promise<MeasureReport> => {
    setStartedAt(Date.now());
    try {
      const report = await client.measureSludge(dir);
      setMeasuredFor(dir);
      return report;
    } finally {
      setStartedAt(null);
    }
  });
  const sweep = useAction(async (dir: string) => {
    const result = await client.sweepSludge(dir);
    onMoved();
    return result;
  });
  const elapsed = useElapsed(startedAt);
  const report = measure.result;
  // Folders moved or restored by any command: the measurement is measured again, so the rows,
  // totals and the Sweep button never speak of folders that are gone.
  useRefreshOn(['sludge', 'vault'], active, () => {
    if (measure.result && !measure.busy) void measure.run(measuredFor ?? '');
  });
  const where = whereText(measuredFor);

  return (
    <section class="view" aria-labelledby="sludge-title">
      <header class="view-header">
        <h1 id="sludge-title">Build sludge</h1>
        <p class="lead">
          Regenerable build folders (target, node_modules, venvs, caches) in projects that are not
          being worked on.
        </p>
      </header>
      <form
        class="toolbar"
        onSubmit={(e) => {
          e.preventDefault();
          void measure.run(folder);
        }}
      >
        <FolderField value={folder} onInput={setFolder} id="sludge-folder" />
        <button type="submit" class="primary" disabled={measure.busy}>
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
          disabled={!report || report.items.length === 0 || sweep.busy}
          onClick={() => setConfirming(true)}
        >
          {sweep.busy ? 'Sweeping…' : 'Sweep sludge…'}
        </button>
      </form>
      <ErrorText text={measure.error} />
      <ErrorText text={sweep.error} />
      {sweep.result && (
        <Notice>
          Moved {plural(sweep.result[2], 'folder', 'folders')} into the vault, freeing{' '}
          <span title={exactBytes(sweep.result[0])}>{formatGb(sweep.result[1])}</span>.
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
                {formatGb(report.total_gb_measured)}
              </span>
              <span class="card-sub">
                <Size bytes={report.total_bytes_measured} />
              </span>
            </div>
            <div class="card">
              <span class="card-label">Artefact folders found</span>
              <span class="card-value">{report.total_dirs_measured}</span>
              <span class="card-sub">{report.items.length} to reclaim</span>
            </div>
          </div>
          {report.items.length === 0 ? (
            <Empty>
              Nothing to reclaim in {where}: {plural(report.total_dirs_measured, 'artefact folder', 'artefact folders')}{' '}
              of 1 MB or more found, all in active projects.
            </Empty>
          ) : (
            <SortableTable
              label="Reclaimable build artefacts"
              columns={SLUDGE_COLUMNS}
              rows={report.items}
              rowKey={(r) => r.path}
              initialSort={{ key: 'size', dir: 'desc' }}
            />
          )}
        </>
      )}
      {confirming && report && (
        <ConfirmDialog
          title="Move build sludge into the vault?"
          confirmLabel="Sweep"
          danger
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void sweep.run(measuredFor ?? '');
          }}
        >
          <p>
            The sweep looks at {where} again and moves every folder it then judges reclaimable into
            the quarantine vault, from where each can be restored. Measured now:
          </p>
          <ul>
            {report.items.map((item) => (
              <li key={item.path}>
                <code>{item.path}</code> <Size bytes={item.size_bytes} />
              </li>
            ))}
          </ul>
        </ConfirmDialog>
      )}
    </section>
  );
}
