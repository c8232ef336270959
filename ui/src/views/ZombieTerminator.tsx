import { useState } from 'preact/hooks';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ErrorText, Notice } from '../components/bits';
import { plural } from '../lib/format';

interface Action {
  busy: boolean;
  error: string | null;
  result: number | undefined;
  run: () => Promise<number | undefined>;
}

/** "Terminate all zombies" with its confirmation and count. */
export function ZombieTerminator({
  action,
  names,
  onDone,
}: {
  action: Action;
  names: string[];
  onDone?: () => void;
}) {
  const [confirming, setConfirming] = useState(false);
  return (
    <div class="inline-action">
      <button type="button" class="danger" disabled={action.busy} onClick={() => setConfirming(true)}>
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
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void action.run().then((n) => n !== undefined && onDone?.());
          }}
        >
          <p>
            Every process judged a zombie right now is asked to close (a graceful termination
            request, never a forced kill). Currently shown:
          </p>
          <ul>
            {names.map((n) => (
              <li key={n}>{n}</li>
            ))}
          </ul>
        </ConfirmDialog>
      )}
    </div>
  );
}
