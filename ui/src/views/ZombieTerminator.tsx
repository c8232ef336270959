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
 * The button that asks the listed runaway processes to close, with its confirmation and count.
 * Only the processes listed when the dialog opened are asked, each with its start time: one that
 * turned up since is not.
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
        {action.busy ? 'Terminating…' : 'Ask runaway processes to close…'}
      </button>
      {action.result !== undefined && !action.busy && (
        <Notice>{plural(action.result, 'runaway process', 'runaway processes')} asked to close.</Notice>
      )}
      <ErrorText text={action.error} />
      {confirming && (
        <ConfirmDialog
          title={confirming.length === 1 ? 'Ask this runaway process to close?' : `Ask these ${confirming.length} runaway processes to close?`}
          confirmLabel="Ask to close"
          danger
          onCancel={() => setConfirming(null)}
          onConfirm={() => {
            const listed = confirming;
            setConfirming(null);
            void action.run(listed).then((n) => n !== undefined && onDone?.());
          }}
        >
          <p>
            {confirming.length === 1 ? 'This process is' : `These ${confirming.length} processes are`} asked to
            close (a polite request, never a forced kill). {confirming.length === 1 ? 'It is' : 'Only they are'}{' '}
            asked: {confirming.length === 1 ? 'if it has' : 'one that has'} ended, changed or calmed down since this
            list is left alone, and no other process is touched.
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
