import { useEffect, useMemo } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import type { MemoryStats, SystemMemory } from '../api/records';
import { BarChart, Gauge, LineChart } from '../components/charts';
import { Badge, Empty, ErrorText, Mb, Notice, Size } from '../components/bits';
import { MB, exactBytes, formatBytes, formatGb, formatMb } from '../lib/format';
import { useStore } from '../lib/store';
import { HISTORY_WINDOW_MS, memoryHistory } from '../state/history';
import { ViewFrame } from '../components/ViewFrame';
import { useAction } from '../lib/hooks';
import { Poller } from '../lib/poller';
import { appShell, useRefreshOn } from '../lib/shell';

export const MEMORY_REFRESH_MS = 5000;

export interface MemoryPicture {
  stats: MemoryStats;
  /** The machine's own figures; null when this backend cannot tell them. */
  system: SystemMemory | null;
}

/** Both memory replies at once; each one fetched is also a point of the memory history. */
export async function loadMemory(client: KuvClient, now: () => number = Date.now): Promise<MemoryPicture> {
  const [stats, system] = await Promise.all([
    client.getMemoryStats(),
    client.getSystemMemory().catch(() => null),
  ]);
  if (system) memoryHistory.add(now(), { machine: system.used_bytes, kuv: (stats.app_resident_mb ?? 0) * MB });
  return { stats, system };
}

/**
 * The machine's memory (used of total, from the system) when known; the pressure word is the
 * backend's own, judged against a fixed 16 GiB budget, and says so.
 */
export function MemoryGauge({ picture }: { picture: MemoryPicture }) {
  const { stats, system } = picture;
  const warning = stats.pressure_level === 'Warning';
  return (
    <div class="memory-gauge">
      {system ? (
        <Gauge
          used={system.used_bytes}
          free={Math.max(0, system.total_bytes - system.used_bytes)}
          warning={false}
          caption={`${formatBytes(system.used_bytes)} used of ${formatBytes(system.total_bytes)}`}
          title={`${exactBytes(system.used_bytes)} of ${exactBytes(system.total_bytes)}`}
        />
      ) : (
        <Gauge
          used={stats.used_gb ?? 0}
          free={stats.free_gb ?? 0}
          warning={warning}
          caption={`${formatGb(stats.used_gb)} of a 16 GiB budget`}
        />
      )}
      {system && (
        <p class="muted" data-testid="memory-available">
          <Size bytes={system.available_bytes} /> available
          {system.swap_total_bytes > 0 && (
            <>
              {' '}
              · swap <Size bytes={system.swap_used_bytes} /> of <Size bytes={system.swap_total_bytes} />
            </>
          )}
        </p>
      )}
      <p title="The backend's pressure level: resident memory of all processes against a fixed 16 GiB budget, not the machine's size">
        16 GiB budget <Badge kind={warning ? 'warning' : 'normal'}>{stats.pressure_level}</Badge>
      </p>
    </div>
  );
}

/** What a trim did, from KUV's own resident memory just before and just after it. */
export function trimOutcome(before: number | null, after: number | null): string {
  const base = 'KUV handed its free heap back to the system; other programs are not touched.';
  if (before === null || after === null) return base;
  return `${base} KUV's resident memory: ${formatMb(before)} → ${formatMb(after)}.`;
}

export function Memory({ client, active }: { client: KuvClient; active: boolean }) {
  const load = useAction(() => loadMemory(client));
  const trim = useAction(async () => {
    const before = (await client.getMemoryStats()).app_resident_mb;
    await client.trimMemory();
    const after = (await client.getMemoryStats()).app_resident_mb;
    return trimOutcome(before, after);
  });
  const poller = useMemo(
    () => new Poller(() => load.run(), MEMORY_REFRESH_MS, appShell.visibility),
    [load.run],
  );
  useEffect(() => {
    if (!active) return undefined;
    poller.start();
    return () => poller.stop();
  }, [active, poller]);
  useRefreshOn(['processes'], active, () => poller.refreshNow());
  const picture = load.result;
  const stats = picture?.stats;
  const history = useStore(memoryHistory.store);

  return (
    <ViewFrame
      id="memory"
      title="Memory"
      lead="This machine's memory, its history while KUV runs, and the largest processes."
      toolbar={
        <div class="toolbar">
          <button type="button" data-refresh onClick={() => poller.refreshNow()}>
            Refresh
          </button>
          <button type="button" disabled={trim.busy} onClick={() => void trim.run()}>
            Trim KUV's memory
          </button>
        </div>
      }
    >
      {trim.result && <Notice>{trim.result}</Notice>}
      <ErrorText text={trim.error} />
      <ErrorText text={load.error} />
      {picture && stats && (
        <div class="memory-layout">
          <section class="panel">
            <MemoryGauge picture={picture} />
            <p>
              KUV itself: <Mb mb={stats.app_resident_mb} />
            </p>
          </section>
          <section class="panel grow">
            <h2>Top consumers</h2>
            {stats.top_consumers.length === 0 ? (
              <Empty>The process table was empty.</Empty>
            ) : (
              <BarChart
                label="Largest processes by resident memory"
                bars={stats.top_consumers.map((p) => ({
                  label: p.name,
                  sub: `PID ${p.pid}`,
                  value: p.memory_mb ?? 0,
                  display: formatMb(p.memory_mb),
                  title: `${p.name} (PID ${p.pid})`,
                }))}
              />
            )}
          </section>
        </div>
      )}
      {picture?.system && (
        <section class="panel">
          <h2>Memory in use, last minutes</h2>
          <LineChart
            label="Memory in use on this machine over the last minutes"
            samples={history.samples}
            series={[
              { key: 'machine', label: 'This machine' },
              { key: 'kuv', label: 'KUV' },
            ]}
            format={formatBytes}
            max={picture.system.total_bytes}
            now={history.samples.at(-1)?.t ?? Date.now()}
            windowMs={HISTORY_WINDOW_MS}
          />
        </section>
      )}
    </ViewFrame>
  );
}
