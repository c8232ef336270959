import { useEffect, useMemo, useState } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import type { QuarantineEntry } from '../api/records';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Badge, Empty, ErrorText, Notice, Size } from '../components/bits';
import { PathText } from '../components/PathText';
import { type Column, SortableTable } from '../components/Table';
import { formatBytes, formatFullLocalTime, formatLocalTime, plural, typeLabel } from '../lib/format';
import { ViewFrame } from '../components/ViewFrame';
import { useAction } from '../lib/hooks';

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
    if (!active) return;
    void list.run();
    if (path.result === undefined) void path.run();
  }, [active]);

  const rows = useMemo(() => newestFirst(list.result ?? []), [list.result]);
  const total = rows.reduce((sum, e) => sum + e.size_bytes, 0);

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
      render: (e) => <Badge kind="type">{typeLabel(e.item_type)}</Badge>,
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
        <button type="button" disabled={restore.busy} onClick={() => setPending(e)}>
          Restore…
        </button>
      ),
    },
  ];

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
        </div>
      }
    >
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
            <PathText path={pending.original_path} copy={false} />
          </p>
          <p class="muted">If something exists at that path again, the restore is refused.</p>
        </ConfirmDialog>
      )}
    </ViewFrame>
  );
}
