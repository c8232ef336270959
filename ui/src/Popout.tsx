import { useEffect, useMemo } from 'preact/hooks';
import type { KuvClient } from './api/client';
import { NotEmbeddedBanner } from './components/Banner';
import { ProgressView } from './components/Progress';
import { ErrorText, LiveRegion, Notice, Spinner } from './components/bits';
import { exactBytes, formatBytes, formatDuration } from './lib/format';
import { useAction, useElapsed } from './lib/hooks';
import { Poller } from './lib/poller';
import { appShell } from './lib/shell';
import { useStore } from './lib/store';
import { ScanController } from './state/scan';
import { MEMORY_REFRESH_MS, MemoryGauge, loadMemory } from './views/Memory';

/** "just now", "5 min ago", "3 h ago". */
export function ago(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

export interface PopoutProps {
  client: KuvClient;
  embedded: boolean;
  mocked: boolean;
  scan?: ScanController;
}

export function Popout({ client, embedded, mocked, ...injected }: PopoutProps) {
  const scan = useMemo(() => injected.scan ?? new ScanController(client), [client]);
  const scanState = useStore(scan.store);
  const memory = useAction(() => loadMemory(client));
  // A popover gives way to the window it opens.
  const windowAction = useAction(async (what: 'open' | 'close') => {
    if (what === 'open') await client.openDashboard();
    return client.closePopout();
  });
  const elapsed = useElapsed(scanState.startedAt);

  useEffect(() => {
    const poller = new Poller(() => memory.run(), MEMORY_REFRESH_MS, appShell.visibility);
    poller.start();
    const unwatch = appShell.onChange((topics) => topics.includes('processes') && poller.refreshNow());
    return () => {
      poller.stop();
      unwatch();
    };
  }, []);

  // The last scan is the shell's, whichever window ran it: the same figures as the Control Deck.
  const summary = scanState.report && scanState.finishedAt !== null
    ? { ...scanState.report, finishedAt: scanState.finishedAt }
    : null;

  const stats = memory.result;
  return (
    <main class="popout">
      <h1 class="visually-hidden">KUV Systray</h1>
      <LiveRegion />
      {!embedded && <NotEmbeddedBanner mocked={mocked} />}
      <header class="popout-head">
        <span class="brand">
          <span class="brand-mark" aria-hidden="true">
            ◆
          </span>{' '}
          KUV
        </span>
        <button
          type="button"
          class="ghost"
          aria-label="Close"
          onClick={() => void windowAction.run('close')}
        >
          ✕
        </button>
      </header>

      <section class="panel">
        {stats ? <MemoryGauge picture={stats} /> : memory.busy ? <Spinner /> : null}
        <ErrorText text={memory.error} />
      </section>

      <section class="panel popout-figures">
        <div>
          <span class="card-label">Reclaimable</span>
          <span
            class="card-value"
            data-testid="popout-reclaimable"
            title={summary ? exactBytes(summary.reclaimable_bytes) : undefined}
          >
            {summary ? formatBytes(summary.reclaimable_bytes) : '—'}
          </span>
        </div>
        <div>
          <span class="card-label">Zombies</span>
          <span class="card-value" data-testid="popout-zombies">
            {summary ? summary.zombie_procs_count : '—'}
          </span>
        </div>
        <div>
          <span class="card-label">Flagged agents</span>
          <span class="card-value">{summary ? summary.suspicious_launch_count : '—'}</span>
        </div>
        <p class="muted">
          {summary ? `Last scan ${ago(Date.now() - summary.finishedAt)}` : 'No scan yet.'}
        </p>
      </section>

      {scanState.inflight > 0 && (
        <ProgressView
          compact
          progress={scanState.progress}
          elapsedMs={elapsed}
          onCancel={() => scan.cancelScan()}
          testId="popout-progress"
        />
      )}
      {scanState.notice && <Notice>{scanState.notice}</Notice>}
      <ErrorText text={scanState.error} />
      <ErrorText text={windowAction.error} />

      <div class="popout-actions">
        <button type="button" onClick={() => void scan.scan(null)}>
          {scanState.inflight > 0 ? (
            <>
              <Spinner /> Scanning… {formatDuration(elapsed / 1000)}
            </>
          ) : (
            'Quick scan'
          )}
        </button>
        <button type="button" class="primary" onClick={() => void windowAction.run('open')}>
          Open Control Deck
        </button>
      </div>
    </main>
  );
}
