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
import { ON_LINUX } from './lib/launch';
import { MEMORY_REFRESH_MS, MemoryGauge, loadMemory } from './views/Memory';

/** A figure that opens the Control Deck at the view that explains it. */
function Figure({
  label,
  value,
  title,
  testId,
  onOpen,
}: {
  label: string;
  value: string | number;
  title?: string | undefined;
  testId?: string;
  onOpen: () => void;
}) {
  return (
    <button type="button" class="popout-figure" title={title} onClick={onOpen}>
      <span class="card-label">{label}</span>
      <span class="card-value" data-testid={testId}>
        {value}
      </span>
    </button>
  );
}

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
  const vault = useAction(async () => {
    const entries = await client.quarantineList();
    return { count: entries.length, bytes: entries.reduce((sum, e) => sum + e.size_bytes, 0) };
  });
  // A popover gives way to the window it opens.
  const windowAction = useAction(async (what: 'open' | 'close', view?: string) => {
    if (what === 'open') await client.openDashboard(view);
    return client.closePopout();
  });
  const open = (view?: string) => () => void windowAction.run('open', view);
  const elapsed = useElapsed(scanState.startedAt);

  useEffect(() => {
    const poller = new Poller(() => memory.run(), MEMORY_REFRESH_MS, appShell.visibility);
    poller.start();
    void vault.run();
    const unwatch = appShell.onChange((topics) => {
      if (topics.includes('processes')) poller.refreshNow();
      if (topics.includes('vault')) void vault.run();
    });
    // Shown again after a rest: the vault may have changed meanwhile in the other window.
    // Each time it shows, the focus starts on its first figure, where a keyboard user sees it.
    const focusFirst = () => document.querySelector<HTMLElement>('.popout-figure')?.focus();
    focusFirst();
    const unwatchShown = appShell.visibility.onChange(() => {
      if (!appShell.visibility.visible()) return;
      void vault.run();
      focusFirst();
    });
    return () => {
      poller.stop();
      unwatch();
      unwatchShown();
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

      <section class="panel popout-figures" aria-label="Findings; each opens its view">
        <Figure
          label="Reclaimable"
          value={summary ? formatBytes(summary.reclaimable_bytes) : '—'}
          title={summary ? exactBytes(summary.reclaimable_bytes) : undefined}
          testId="popout-reclaimable"
          onOpen={open('overview')}
        />
        <Figure
          label={ON_LINUX ? 'Runaway processes' : 'Zombies'}
          value={summary ? summary.zombie_procs_count : '—'}
          testId="popout-zombies"
          onOpen={open('processes')}
        />
        <Figure
          label={ON_LINUX ? 'Flagged login entries' : 'Flagged agents'}
          value={summary ? summary.suspicious_launch_count : '—'}
          testId="popout-flagged"
          onOpen={open('security')}
        />
        <Figure
          label="In the vault"
          value={vault.result ? formatBytes(vault.result.bytes) : '—'}
          title={vault.result ? `${vault.result.count} ${vault.result.count === 1 ? 'item' : 'items'}, ${exactBytes(vault.result.bytes)}` : undefined}
          testId="popout-vault"
          onOpen={open('vault')}
        />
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
        <button type="button" class="primary" onClick={open()}>
          Open Control Deck
        </button>
      </div>
    </main>
  );
}
