import { useEffect, useMemo, useState } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import type { QuarantineEntry } from '../api/records';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Badge, CopyButton, Empty, ErrorText, Notice, Size } from '../components/bits';
import { type Column, SortableTable } from '../components/Table';
import { formatBytes, formatTimestamp, plural, typeLabel } from '../lib/format';
import { useAction } from '../lib/hooks';
import { useRefreshOn } from '../lib/shell';

/** Newest first for reading; the backend's list stays in manifest (oldest first) order. */
export function newestFirst(entries: readonly QuarantineEntry[]): QuarantineEntry[] {
  return [...entries].reverse();
}

export function Vault({ client, active }: { client: KuvClient; active: boolean }) {
  const list = useAction(() => client.quarantineList());
  const path = useAction(() => client.getQuarantinePath());
  const [pending, setPending] = useState<QuarantineEntry | null>(null);
  const [restored, setRestored] = useState<string | null>(null);
  const restore = useAction(async (entry: QuarantineEntry) => {
    setRestored(null);
    try {
      const to = await client.quarantineRestore(entry.id);
      setRestored(to);
      return to;
    } finally {
      void list.run();
    }
  });
  useEffect(() => {
    if (!active) {
      // A notice speaks of the moment it was given: it goes when the view is left.
      setRestored(null);
      return;
    }
    void list.run();
    if (path.result === undefined) void path.run();
  }, [active]);
  useRefreshOn(['vault'], active, () => void list.run());

  const rows = useMemo(() => newestFirst(list.result ?? []), [list.result]);
  const total = rows.reduce((sum, e) => sum + e.size_bytes, 0);

  const columns: Column<QuarantineEntry>[] = [
    {
      key: 'when',
      title: 'Moved',
      sortBy: (e) => e.timestamp,
      naturalDir: 'desc',
      render: (e) => <span title={e.timestamp}>{formatTimestamp(e.timestamp)}</span>,
    },
    {
      key: 'original',
      title: 'Original path',
      sortBy: (e) => e.original_path,
      render: (e) => <code title={e.quarantine_path}>{e.original_path}</code>,
    },
    {
      key: 'type',
      title: 'Type',
      sortBy: (e) => typeLabel(e.item_type),
      render: (e) => <Badge kind="type">{typeLabel(e.item_type)}</Badge>,
    },
    {
      key: 'size',
      title: 'Size',
      numeric: true,
      naturalDir: 'desc',
      sortBy: (e) => e.size_bytes,
      render: (e) => <Size bytes={e.size_bytes} />,
    },
    {
      key: 'restore',
      title: '',
      render: (e) => (
        <button type="button" disabled={restore.busy} onClick={() => setPending(e)}>
          Restore…
        </button>
      ),
    },
  ];

  return (
    <section class="view" aria-labelledby="vault-title">
      <header class="view-header">
        <h1 id="vault-title">Vault</h1>
        <p class="lead">Everything KUV moved away, ready to be put back.</p>
      </header>
      <div class="toolbar">
        {path.result && (
          <span class="vault-path">
            <code>{path.result}</code> <CopyButton text={path.result} label="Copy path" />
          </span>
        )}
        <button type="button" disabled={list.busy} onClick={() => void list.run()}>
          Refresh
        </button>
      </div>
      <ErrorText text={path.error} />
      <ErrorText text={list.error} />
      <ErrorText text={restore.error} />
      {restored && <Notice>Restored to {restored}.</Notice>}
      {list.result && list.result.length === 0 && (
        <Empty>The vault is empty: nothing has been quarantined, or everything was restored.</Empty>
      )}
      {rows.length > 0 && (
        <>
          <p class="muted">
            {plural(rows.length, 'item', 'items')}, {formatBytes(total)} in total.
          </p>
          <SortableTable label="Quarantined items" columns={columns} rows={rows} rowKey={(e) => e.id} />
        </>
      )}
      {pending && (
        <ConfirmDialog
          title="Restore this item?"
          confirmLabel="Restore"
          onCancel={() => setPending(null)}
          onConfirm={() => {
            const entry = pending;
            setPending(null);
            void restore.run(entry);
          }}
        >
          <p>
            <code>{pending.id}</code> ({formatBytes(pending.size_bytes)}) goes back to:
          </p>
          <p>
            <code>{pending.original_path}</code>
          </p>
          <p class="muted">If something exists at that path again, the restore is refused.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
