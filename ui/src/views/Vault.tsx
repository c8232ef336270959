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
import { useRefreshOn } from '../lib/shell';

/** Newest first for reading; the backend's list stays in manifest (oldest first) order. */
export function newestFirst(entries: readonly QuarantineEntry[]): QuarantineEntry[] {
  return [...entries].reverse();
}

/** A refused restore in plain words: what is in the way and the way around it. */
export function restoreError(error: string | null, target: string | null): string | null {
  if (!error || !target || !error.startsWith('File exists')) return error;
  return `${target} already exists; move it away or restore to another folder.`;
}

export function Vault({ client, active }: { client: KuvClient; active: boolean }) {
  const list = useAction(() => client.quarantineList());
  const path = useAction(() => client.getQuarantinePath());
  const status = useAction(() => client.vaultStatus());
  const [pending, setPending] = useState<QuarantineEntry | null>(null);
  const [doomed, setDoomed] = useState<QuarantineEntry | null>(null);
  const [toFolder, setToFolder] = useState('');
  const [target, setTarget] = useState<string | null>(null);
  const [restored, setRestored] = useState<string | null>(null);
  const [purged, setPurged] = useState<string | null>(null);
  const refresh = () => {
    void list.run();
    void status.run();
  };
  const restore = useAction(async (entry: QuarantineEntry, folder: string) => {
    setRestored(null);
    setPurged(null);
    const where = folder.trim();
    setTarget(where ? `${where.replace(/\/+$/, '')}/${entry.original_path.split('/').pop()}` : entry.original_path);
    try {
      const to = await client.quarantineRestore(entry.id, where || null);
      setRestored(to);
      return to;
    } finally {
      refresh();
    }
  });
  const purge = useAction(async (entry: QuarantineEntry) => {
    setRestored(null);
    setPurged(null);
    try {
      const reply = await client.quarantinePurge([entry.id]);
      const failure = reply.failed[0];
      if (failure) throw failure.error;
      setPurged(`Deleted ${entry.id} for good, freeing ${formatBytes(reply.bytes_freed)}.`);
      return reply;
    } finally {
      refresh();
    }
  });
  const recover = useAction(async () => {
    try {
      return await client.vaultRecover();
    } finally {
      refresh();
    }
  });
  useEffect(() => {
    if (!active) {
      // A notice speaks of the moment it was given: it goes when the view is left.
      setRestored(null);
      setPurged(null);
      return;
    }
    refresh();
    if (path.result === undefined) void path.run();
  }, [active]);
  useRefreshOn(['vault'], active, () => void list.run());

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
      width: '13rem',
      render: (e) => (
        <span class="nowrap">
          <button type="button" disabled={restore.busy} onClick={() => setPending(e)}>
            Restore…
          </button>{' '}
          <button type="button" disabled={purge.busy} onClick={() => setDoomed(e)}>
            Delete…
          </button>
        </span>
      ),
    },
  ];

  return (
    <ViewFrame
      id="vault"
      title="Vault"
      lead="Everything KUV moved away, ready to be put back. Nothing is freed until you delete it permanently."
      toolbar={
        <div class="toolbar">
          {path.result && (
            <span class="vault-path">
              <PathText path={path.result} />
            </span>
          )}
          <button type="button" disabled={list.busy} onClick={refresh}>
            Refresh
          </button>
        </div>
      }
    >
      <ErrorText text={path.error} />
      <ErrorText text={list.error} />
      <ErrorText text={restoreError(restore.error, target)} />
      <ErrorText text={purge.error} />
      <ErrorText text={recover.error} />
      {restored && <Notice>Restored to {restored}.</Notice>}
      {purged && <Notice>{purged}</Notice>}
      {status.result?.manifest === 'unreadable' && (
        <ErrorText
          text={`The vault's manifest could not be read (${status.result.problem ?? 'unknown reason'}), so this list is not the vault's content.`}
        />
      )}
      {status.result && status.result.unlisted > 0 && (
        <p>
          {plural(status.result.unlisted, 'item', 'items')} in the vault folder{' '}
          {status.result.unlisted === 1 ? 'is' : 'are'} not listed.{' '}
          <button type="button" disabled={recover.busy} onClick={() => void recover.run()}>
            List them again
          </button>
        </p>
      )}
      {list.result && list.result.length === 0 && status.result?.manifest !== 'unreadable' && (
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
            void restore.run(entry, toFolder);
          }}
        >
          <p>
            <code>{pending.id}</code> ({formatBytes(pending.size_bytes)}) goes back to:
          </p>
          <p>
            <PathText path={pending.original_path} copy={false} />
          </p>
          <label class="field">
            Or into this folder instead:{' '}
            <input
              type="text"
              value={toFolder}
              placeholder="(the original place)"
              onInput={(event) => setToFolder((event.target as HTMLInputElement).value)}
            />
          </label>
          <p class="muted">If something exists at that path again, the restore is refused.</p>
        </ConfirmDialog>
      )}
      {doomed && (
        <ConfirmDialog
          title="Delete permanently?"
          confirmLabel="Delete permanently"
          danger
          onCancel={() => setDoomed(null)}
          onConfirm={() => {
            const entry = doomed;
            setDoomed(null);
            void purge.run(entry);
          }}
        >
          <p>
            <code>{doomed.id}</code> ({formatBytes(doomed.size_bytes)}), moved from{' '}
            <PathText path={doomed.original_path} copy={false} />, is deleted for good and its space
            freed.
          </p>
          <p class="muted">It cannot be restored afterwards.</p>
        </ConfirmDialog>
      )}
    </ViewFrame>
  );
}
