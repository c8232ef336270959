import { useEffect, useMemo } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import type { MemoryStats } from '../api/records';
import { BarChart, Gauge } from '../components/charts';
import { Badge, Empty, ErrorText, Mb, Notice } from '../components/bits';
import { formatGb, formatMb } from '../lib/format';
import { ViewFrame } from '../components/ViewFrame';
import { useAction } from '../lib/hooks';
import { Poller } from '../lib/poller';
import { appShell, useRefreshOn } from '../lib/shell';

export const MEMORY_REFRESH_MS = 5000;

export function MemoryGauge({ stats }: { stats: MemoryStats }) {
  const warning = stats.pressure_level === 'Warning';
  return (
    <div class="memory-gauge">
      <Gauge
        used={stats.used_gb ?? 0}
        free={stats.free_gb ?? 0}
        warning={warning}
        caption={`${formatGb(stats.used_gb)} used, ${formatGb(stats.free_gb)} free`}
      />
      <p>
        Pressure <Badge kind={warning ? 'warning' : 'normal'}>{stats.pressure_level}</Badge>
      </p>
    </div>
  );
}

export function Memory({ client, active }: { client: KuvClient; active: boolean }) {
  const load = useAction(() => client.getMemoryStats());
  const trim = useAction(() => client.trimMemory());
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
  const stats = load.result;

  return (
    <ViewFrame
      id="memory"
      title="Memory"
      lead="Resident memory of all processes against a 16 GiB budget, and the largest consumers."
      toolbar={
        <div class="toolbar">
          <button type="button" onClick={() => poller.refreshNow()}>
            Refresh
          </button>
          <button type="button" disabled={trim.busy} onClick={() => void trim.run()}>
            Trim memory
          </button>
        </div>
      }
    >
      {trim.result && <Notice>{trim.result}</Notice>}
      <ErrorText text={trim.error} />
      <ErrorText text={load.error} />
      {stats && (
        <div class="memory-layout">
          <section class="panel">
            <MemoryGauge stats={stats} />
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
                  label: `${p.name} (${p.pid})`,
                  value: p.memory_mb ?? 0,
                  display: formatMb(p.memory_mb),
                }))}
              />
            )}
          </section>
        </div>
      )}
    </ViewFrame>
  );
}
