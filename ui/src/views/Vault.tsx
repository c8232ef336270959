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
import { expandTilde, tildePath } from '../lib/paths';
import { chosenInOrder, useSelection, useSort } from '../lib/selection';
import { FolderField, useFolderTarget } from './FolderField';

/** The item's kind; a job file is named for where it came from (autostart entry, user unit, …). */
export function entryKind(entry: QuarantineEntry): string {
  if (entry.item_type !== 'suspicious_launch_agent') return typeLabel(entry.item_type);
  const noun = launchNoun(launchSource(entry.original_path), 1);
  return noun.charAt(0).toUpperCase() + noun.slice(1);
}

interface RestoreOutcome {
  folder: string;
  restored: string[];
  /** The lines that start again the units that were running before they were moved. */
  restart: string[];
  failed: { entry: QuarantineEntry; error: string }[];
}

interface PurgeOutcome {
  purged: number;
  bytesFreed: number;
  failed: { entry: QuarantineEntry; error: string }[];
}

/** Newest first for reading; the backend's list stays in manifest (oldest first) order. */
export function newestFirst(entries: readonly QuarantineEntry[]): QuarantineEntry[] {
  return [...entries].reverse();
}

/** Where a restore puts the item: its original path, or the chosen folder under its own name. */
export function restoreTarget(entry: QuarantineEntry, folder: string): string {
  const where = folder.trim().replace(/\/+$/, '');
  return where ? `${where}/${entry.original_path.split('/').pop()}` : entry.original_path;
}

/** A refused restore in plain words: what is in the way and the way around it. */
export function restoreError(error: string, target: string): string {
  if (error.startsWith('File exists')) return `${target} already exists; move it away or restore to another folder.`;
  // A login job's other piece (a link that enabled it, its drop-in folder) is in the way.
  const taken = /^(.*): File exists$/.exec(error);
  if (taken) return `${taken[1]} already exists; move it away and restore again (nothing was restored).`;
  return `${target}: ${error}`;
}

/** A button acting on its own row; the click stays with it rather than reaching the row. */
function RowButton({ label, disabled, onPress }: { label: string; disabled: boolean; onPress: () => void }) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={(event) => {
        event.stopPropagation();
        onPress();
      }}
    >
      {label}
    </button>
  );
}

export function Vault({ client, active }: { client: KuvClient; active: boolean }) {
  const home = useContext(HomeContext);
  const list = useAction(() => client.quarantineList());
  const path = useAction(() => client.getQuarantinePath());
  const status = useAction(() => client.vaultStatus());
  const [pending, setPending] = useState<QuarantineEntry[] | null>(null);
  const [doomed, setDoomed] = useState<QuarantineEntry[] | null>(null);
  const toFolder = useFolderTarget(client);
  const refresh = () => {
    void list.run();
    void status.run();
  };
  // One at a time, in the order shown; a refusal is kept with its item and the rest go on.
  const restore = useAction(async (entries: QuarantineEntry[], folder: string): Promise<RestoreOutcome> => {
    purge.reset();
    // The field may read "~/…" (typed, or a picked folder as it is shown): the backend gets the full path.
    const where = expandTilde(folder.trim(), home);
    const outcome: RestoreOutcome = { folder: where, restored: [], restart: [], failed: [] };
    try {
      for (const entry of entries) {
        try {
          const done = await client.quarantineRestoreDetails(entry.id, where || null);
          outcome.restored.push(done.restored);
          if (done.was_running && done.start_command) outcome.restart.push(done.start_command);
        } catch (error) {
          outcome.failed.push({ entry, error: restoreError(errorText(error), tildePath(restoreTarget(entry, where), home)) });
        }
      }
    } finally {
      refresh();
    }
    return outcome;
  });
  const purge = useAction(async (entries: QuarantineEntry[]): Promise<PurgeOutcome> => {
    restore.reset();
    try {
      const reply = await client.quarantinePurge(entries.map((e) => e.id));
      const byId = new Map(entries.map((e) => [e.id, e]));
      return {
        purged: reply.purged.length,
        bytesFreed: reply.bytes_freed,
        failed: reply.failed.flatMap((f) => {
          const entry = byId.get(f.id);
          return entry ? [{ entry, error: f.error }] : [];
        }),
      };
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
      restore.reset();
      purge.reset();
      return;
    }
    refresh();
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
  const busy = restore.busy || purge.busy;

  const columns: Column<QuarantineEntry>[] = [
    {
      key: 'when',
      title: 'Moved',
      width: '8.5rem',
      showFrom: 700,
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
      showFrom: 760,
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
      title: 'Actions',
      titleHidden: true,
      className: 'col-actions',
      render: (e) => (
        <span class="row-actions">
          <RowButton label="Restore…" disabled={busy} onPress={() => setPending([e])} />
          <RowButton label="Delete…" disabled={busy} onPress={() => setDoomed([e])} />
        </span>
      ),
    },
  ];

  const chosen = chosenInOrder(applySort(rows, columns, sort), (e) => e.id, selected);
  const many = (verb: string) => (chosen.length > 0 ? `${verb} ${plural(chosen.length, 'item', 'items')}…` : `${verb}…`);
  const sizeOf = (entries: QuarantineEntry[]) => formatBytes(entries.reduce((sum, e) => sum + e.size_bytes, 0));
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
          <button type="button" data-refresh disabled={list.busy} onClick={refresh}>
            Refresh
          </button>
          <button type="button" disabled={chosen.length === 0 || busy} onClick={() => setDoomed(chosen)}>
            {many('Delete')}
          </button>
          <button type="button" class="primary" disabled={chosen.length === 0 || busy} onClick={() => setPending(chosen)}>
            {many('Restore')}
          </button>
        </div>
      }
    >
      <ErrorText text={path.error} />
      <ErrorText text={list.error} />
      <ErrorText text={restore.error} />
      <ErrorText text={purge.error} />
      <ErrorText text={recover.error} />
      {restore.result && restore.result.restored.length > 0 && (
        <Notice>
          {restore.result.restored.length === 1
            ? `Restored to ${restore.result.restored[0]}.`
            : restore.result.folder
              ? `Restored ${restore.result.restored.length} items into ${tildePath(restore.result.folder, home)}.`
              : `Restored ${restore.result.restored.length} items to where they came from.`}
        </Notice>
      )}
      {restore.result && restore.result.restart.length > 0 && (
        <Notice>
          {restore.result.restart.length === 1
            ? 'Its unit was running before it was moved. It is enabled again, not started; to start it now:'
            : 'Their units were running before they were moved. They are enabled again, not started; to start them now:'}{' '}
          {restore.result.restart.map((line) => (
            <code key={line}>{line} </code>
          ))}
        </Notice>
      )}
      {restore.result?.failed.map(({ entry, error }) => (
        <p class="error" role="alert" key={entry.id}>
          {error}
        </p>
      ))}
      {purge.result && purge.result.purged > 0 && (
        <Notice>
          Deleted {plural(purge.result.purged, 'item', 'items')} for good, freeing {formatBytes(purge.result.bytesFreed)}.
        </Notice>
      )}
      {purge.result?.failed.map(({ entry, error }) => (
        <p class="error" role="alert" key={entry.id}>
          {tildePath(entry.original_path, home)}: not deleted: {error}
        </p>
      ))}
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
          <SortableTable
            label="Quarantined items"
            columns={columns}
            rows={rows}
            rowKey={(e) => e.id}
            sort={sort}
            onSort={setSort}
            selection={{ selected, onChange: setSelected }}
            onDelete={(row) => {
              // The chosen rows when the focused one is among them, else the focused row alone.
              if (!busy) setDoomed(selected.has(row.id) ? chosen : [row]);
            }}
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
            void restore.run(entries, toFolder.folder);
          }}
        >
          <p>{pending.length === 1 ? 'It goes back to where it came from:' : 'Each goes back to where it came from:'}</p>
          <ul>
            {pending.map((entry) => (
              <li key={entry.id}>
                <PathText path={entry.original_path} copy={false} /> <Size bytes={entry.size_bytes} />
              </li>
            ))}
          </ul>
          <div class="toolbar">
            <FolderField
              target={toFolder}
              id="restore-folder"
              label="Or into this folder instead:"
              placeholder="(the original place)"
            />
          </div>
          <p class="muted">If something exists at a path again, that item stays in the vault.</p>
        </ConfirmDialog>
      )}
      {doomed && (
        <ConfirmDialog
          title={doomed.length === 1 ? 'Delete permanently?' : `Delete ${plural(doomed.length, 'item', 'items')} permanently?`}
          confirmLabel="Delete permanently"
          danger
          onCancel={() => setDoomed(null)}
          onConfirm={() => {
            const entries = doomed;
            setDoomed(null);
            void purge.run(entries);
          }}
        >
          <p>
            {doomed.length === 1 ? 'This item is' : `These ${doomed.length} items (${sizeOf(doomed)}) are`} deleted for
            good and {doomed.length === 1 ? 'its' : 'their'} space freed:
          </p>
          <ul>
            {doomed.map((entry) => (
              <li key={entry.id}>
                <code>{entry.id}</code>, from <PathText path={entry.original_path} copy={false} />{' '}
                <Size bytes={entry.size_bytes} />
              </li>
            ))}
          </ul>
          <p class="muted">{doomed.length === 1 ? 'It cannot' : 'They cannot'} be restored afterwards.</p>
        </ConfirmDialog>
      )}
    </ViewFrame>
  );
}
