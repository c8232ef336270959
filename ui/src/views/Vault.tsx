import { useContext, useEffect, useMemo, useState } from 'preact/hooks';
import { errorText, type KuvClient } from '../api/client';
import type { QuarantineEntry } from '../api/records';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Badge, Empty, ErrorText, Notice, Size } from '../components/bits';
import { HomeContext, PathText } from '../components/PathText';
import { type Column, SortableTable, applySort } from '../components/Table';
import { formatBytes, formatFullLocalTime, formatLocalTime, plural, typeLabel } from '../lib/format';
import { ViewFrame } from '../components/ViewFrame';
import { useAction } from '../lib/hooks';
import { useRefreshOn } from '../lib/shell';
import { launchNoun, launchSource } from '../lib/launch';
import { tildePath } from '../lib/paths';
import { chosenInOrder, useSelection, useSort } from '../lib/selection';

/** The item's kind; a job file is named for where it came from (autostart entry, user unit, …). */
export function entryKind(entry: QuarantineEntry): string {
  if (entry.item_type !== 'suspicious_launch_agent') return typeLabel(entry.item_type);
  const noun = launchNoun(launchSource(entry.original_path), 1);
  return noun.charAt(0).toUpperCase() + noun.slice(1);
}

interface RestoreOutcome {
  restored: string[];
  failed: { entry: QuarantineEntry; error: string }[];
}

/** Newest first for reading; the backend's list stays in manifest (oldest first) order. */
export function newestFirst(entries: readonly QuarantineEntry[]): QuarantineEntry[] {
  return [...entries].reverse();
}

export function Vault({ client, active }: { client: KuvClient; active: boolean }) {
  const home = useContext(HomeContext);
  const list = useAction(() => client.quarantineList());
  const path = useAction(() => client.getQuarantinePath());
  const [pending, setPending] = useState<QuarantineEntry[] | null>(null);
  // One at a time, in the order shown; a refusal is kept with its item and the rest go on.
  const restore = useAction(async (entries: QuarantineEntry[]): Promise<RestoreOutcome> => {
    const outcome: RestoreOutcome = { restored: [], failed: [] };
    try {
      for (const entry of entries) {
        try {
          outcome.restored.push(await client.quarantineRestore(entry.id));
        } catch (error) {
          outcome.failed.push({ entry, error: errorText(error) });
        }
      }
    } finally {
      void list.run();
    }
    return outcome;
  });
  useEffect(() => {
    if (!active) {
      // A notice speaks of the moment it was given: it goes when the view is left.
      restore.reset();
      return;
    }
    void list.run();
    if (path.result === undefined) void path.run();
  }, [active]);
  useRefreshOn(['vault'], active, () => void list.run());

  const rows = useMemo(() => newestFirst(list.result ?? []), [list.result]);
  const total = rows.reduce((sum, e) => sum + e.size_bytes, 0);
  const { sort, setSort } = useSort(null);
  const { selected, setSelected } = useSelection(
    rows.map((e) => e.id),
    false,
  );

  const columns: Column<QuarantineEntry>[] = [
    {
      key: 'when',
      title: 'Moved',
      width: '8.5rem',
      sortBy: (e) => e.timestamp,
      naturalDir: 'desc',
      render: (e) => (
        <span class="nowrap" title={formatFullLocalTime(e.timestamp)}>
          {formatLocalTime(e.timestamp)}
        </span>
      ),
    },
    {
      key: 'original',
      title: 'Original path',
      main: true,
      sortBy: (e) => e.original_path,
      render: (e) => <PathText path={e.original_path} />,
    },
    {
      key: 'type',
      title: 'Type',
      width: '9rem',
      showFrom: 600,
      sortBy: (e) => typeLabel(e.item_type),
      render: (e) => <Badge kind="type">{entryKind(e)}</Badge>,
    },
    {
      key: 'size',
      title: 'Size',
      width: '6.5rem',
      numeric: true,
      naturalDir: 'desc',
      sortBy: (e) => e.size_bytes,
      render: (e) => <Size bytes={e.size_bytes} />,
    },
    {
      key: 'restore',
      title: '',
      width: '7.5rem',
      render: (e) => (
        <button
          type="button"
          disabled={restore.busy}
          onClick={(event) => {
            event.stopPropagation();
            setPending([e]);
          }}
        >
          Restore…
        </button>
      ),
    },
  ];

  const chosen = chosenInOrder(applySort(rows, columns, sort), (e) => e.id, selected);
  return (
    <ViewFrame
      id="vault"
      title="Vault"
      lead="Everything KUV moved away, ready to be put back."
      toolbar={
        <div class="toolbar">
          {path.result && (
            <span class="vault-path">
              <PathText path={path.result} />
            </span>
          )}
          <button type="button" disabled={list.busy} onClick={() => void list.run()}>
            Refresh
          </button>
          <button
            type="button"
            class="primary"
            disabled={chosen.length === 0 || restore.busy}
            onClick={() => setPending(chosen)}
          >
            {chosen.length > 0 ? `Restore ${plural(chosen.length, 'item', 'items')}…` : 'Restore…'}
          </button>
        </div>
      }
    >
      <ErrorText text={path.error} />
      <ErrorText text={list.error} />
      <ErrorText text={restore.error} />
      {restore.result && restore.result.restored.length > 0 && (
        <Notice>
          {restore.result.restored.length === 1
            ? `Restored to ${restore.result.restored[0]}.`
            : `Restored ${restore.result.restored.length} items to where they came from.`}
        </Notice>
      )}
      {restore.result?.failed.map(({ entry, error }) => (
        <p class="error" role="alert" key={entry.id}>
          {tildePath(entry.original_path, home)}: {error}
        </p>
      ))}
      {list.result && list.result.length === 0 && (
        <Empty>The vault is empty: nothing has been quarantined, or everything was restored.</Empty>
      )}
      {rows.length > 0 && (
        <>
          <p class="muted">
            {plural(rows.length, 'item', 'items')}, {formatBytes(total)} in total.
          </p>
          <SortableTable
            label="Quarantined items"
            columns={columns}
            rows={rows}
            rowKey={(e) => e.id}
            sort={sort}
            onSort={setSort}
            selection={{ selected, onChange: setSelected }}
          />
        </>
      )}
      {pending && (
        <ConfirmDialog
          title={pending.length === 1 ? 'Restore this item?' : `Restore ${plural(pending.length, 'item', 'items')}?`}
          confirmLabel="Restore"
          onCancel={() => setPending(null)}
          onConfirm={() => {
            const entries = pending;
            setPending(null);
            void restore.run(entries);
          }}
        >
          <p>Each goes back to where it came from:</p>
          <ul>
            {pending.map((entry) => (
              <li key={entry.id}>
                <PathText path={entry.original_path} copy={false} /> <Size bytes={entry.size_bytes} />
              </li>
            ))}
          </ul>
          <p class="muted">If something exists at a path again, that item stays in the vault.</p>
        </ConfirmDialog>
      )}
    </ViewFrame>
  );
}
