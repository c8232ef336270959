import { useState } from 'preact/hooks';
import type { ShownProcess } from '../api/client';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ErrorText, Notice } from '../components/bits';
import { plural } from '../lib/format';

interface Action {
  busy: boolean;
  error: string | null;
  result: number | undefined;
  run: (shown: ShownProcess[]) => Promise<number | undefined>;
}

/**
 * "Terminate all zombies" with its confirmation and count. Only the zombies listed when the
 * dialog opened are asked, each with its start time: one that turned up since is not.
 */
export function ZombieTerminator({
  action,
  shown,
  onDone,
}: {
  action: Action;
  shown: ShownProcess[];
  onDone?: () => void;
}) {
  const [confirming, setConfirming] = useState<ShownProcess[] | null>(null);
  return (
    <div class="inline-action">
      <button
        type="button"
        class="danger"
        disabled={action.busy || shown.length === 0}
        onClick={() => setConfirming(shown)}
      >
        {action.busy ? 'Terminating…' : 'Terminate all zombies'}
      </button>
      {action.result !== undefined && !action.busy && (
        <Notice>{plural(action.result, 'zombie process', 'zombie processes')} asked to close.</Notice>
      )}
      <ErrorText text={action.error} />
      {confirming && (
        <ConfirmDialog
          title="Terminate all zombie processes?"
          confirmLabel="Terminate"
          danger
          onCancel={() => setConfirming(null)}
          onConfirm={() => {
            const listed = confirming;
            setConfirming(null);
            void action.run(listed).then((n) => n !== undefined && onDone?.());
          }}
        >
          <p>
            Ask {confirming.length === 1 ? 'this process' : `these ${confirming.length} processes`} to close (a
            graceful termination request, never a forced kill). One that has ended, changed or calmed down since
            is left alone, and a process judged a zombie after this list is not asked:
          </p>
          <ul>
            {confirming.map((p) => (
              <li key={p.pid}>{`${p.name ?? 'process'} (PID ${p.pid})`}</li>
            ))}
          </ul>
        </ConfirmDialog>
      )}
    </div>
  );
}
