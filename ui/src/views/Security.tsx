import { useState } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import { PathText } from '../components/PathText';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Empty, ErrorText, Notice, Spinner } from '../components/bits';
import { SortableTable } from '../components/Table';
import { plural } from '../lib/format';
import { ViewFrame } from '../components/ViewFrame';
import { useAction } from '../lib/hooks';
import { useStore } from '../lib/store';
import type { ScanController } from '../state/scan';
import { LAUNCH_AGENT_FOLDERS, SECURITY_COLUMNS } from './Overview';

export function Security({ client, scan }: { client: KuvClient; scan: ScanController }) {
  const state = useStore(scan.store);
  const [confirming, setConfirming] = useState(false);
  const quarantine = useAction(async () => {
    const moved = await client.quarantineSecurity();
    scan.markStale();
    return moved;
  });
  const items = state.report?.security_items ?? [];

  return (
    <ViewFrame
      id="security"
      title="Security"
      lead={<>Launch agents and daemons whose program is missing, feeds an interpreter a payload, or runs unsigned from a hidden or temporary folder. Checked in {LAUNCH_AGENT_FOLDERS}.</>}
      toolbar={
        <div class="toolbar">
          <button type="button" class="primary" onClick={() => void scan.scan(state.reportTarget)}>
            {state.inflight > 0 ? (
              <>
                <Spinner /> Scanning…
              </>
            ) : (
              'Scan'
            )}
          </button>
          <button
            type="button"
            class="danger"
            disabled={items.length === 0 || quarantine.busy}
            onClick={() => setConfirming(true)}
          >
            Quarantine flagged agents…
          </button>
        </div>
      }
    >
      {state.notice && <Notice>{state.notice}</Notice>}
      <ErrorText text={state.error} />
      <ErrorText text={quarantine.error} />
      {quarantine.result !== undefined && (
        <Notice>
          Moved {plural(quarantine.result, 'property list', 'property lists')} into the vault. The
          jobs themselves were not stopped.
        </Notice>
      )}
      {!state.report && state.inflight === 0 && <Empty>No scan yet: scan to check the launch agents.</Empty>}
      {state.report && items.length === 0 && (
        <Empty>No flagged launch agent in {LAUNCH_AGENT_FOLDERS}.</Empty>
      )}
      {items.length > 0 && (
        <SortableTable
          label="Flagged launch agents"
          columns={SECURITY_COLUMNS}
          rows={items}
          rowKey={(r) => r.plist_path}
          initialSort={{ key: 'threat', dir: 'desc' }}
        />
      )}
      {confirming && (
        <ConfirmDialog
          title="Move flagged launch agents into the vault?"
          confirmLabel="Quarantine"
          danger
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void quarantine.run();
          }}
        >
          <p>
            The launch-agent folders are checked again and every property list flagged then is moved
            into the vault (restorable). Flagged in the last scan:
          </p>
          <ul>
            {items.map((item) => (
              <li key={item.plist_path}>
                <PathText path={item.plist_path} copy={false} /> ({item.threat_level})
              </li>
            ))}
          </ul>
        </ConfirmDialog>
      )}
    </ViewFrame>
  );
}
