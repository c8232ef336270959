import { useEffect, useMemo, useState } from 'preact/hooks';
import type { KuvClient, ShownProcess } from '../api/client';
import type { ActiveProcess } from '../api/records';
import { Badge, Empty, ErrorText } from '../components/bits';
import { type Column, SortableTable } from '../components/Table';
import { categoryLabel, clockTime, formatMb, formatPercent } from '../lib/format';
import { ViewFrame } from '../components/ViewFrame';
import { useAction } from '../lib/hooks';
import { useStore } from '../lib/store';
import { HISTORY_WINDOW_MS, cpuHistory } from '../state/history';
import { LineChart } from '../components/charts';
import type { ProcessesController } from '../state/processes';
import { Inspector } from './Inspector';
import { ZombieTerminator } from './ZombieTerminator';

const COLUMNS: Column<ActiveProcess>[] = [
  { key: 'pid', title: 'PID', width: '5rem', numeric: true, sortBy: (p) => p.pid, render: (p) => p.pid },
  {
    key: 'name',
    title: 'Name',
    main: true,
    sortBy: (p) => p.name,
    render: (p) => (
      <strong class="cell-text" title={p.name}>
        {p.name}
      </strong>
    ),
  },
  {
    key: 'category',
    title: 'Category',
    width: '8.5rem',
    showFrom: 520,
    sortBy: (p) => p.category,
    render: (p) => <Badge kind={p.category}>{categoryLabel(p.category)}</Badge>,
  },
  {
    key: 'cpu',
    title: 'CPU',
    width: '4.5rem',
    numeric: true,
    naturalDir: 'desc',
    sortBy: (p) => p.cpu_percent,
    render: (p) => formatPercent(p.cpu_percent),
  },
  {
    key: 'memory',
    title: 'Memory',
    width: '6.5rem',
    numeric: true,
    naturalDir: 'desc',
    sortBy: (p) => p.memory_mb,
    render: (p) => formatMb(p.memory_mb),
  },
  {
    key: 'parent',
    title: 'Parent',
    width: '9rem',
    showFrom: 700,
    sortBy: (p) => p.parent_name ?? p.parent_pid,
    render: (p) =>
      p.parent_pid === null ? (
        '—'
      ) : (
        <span class="cell-text" title={`PID ${p.parent_pid}`}>
          {p.parent_name ?? `${p.parent_pid} (gone)`}
        </span>
      ),
  },
  {
    key: 'children',
    title: 'Children',
    width: '5.5rem',
    showFrom: 800,
    numeric: true,
    naturalDir: 'desc',
    sortBy: (p) => p.child_count,
    render: (p) => p.child_count,
  },
  {
    key: 'caches',
    title: 'Caches',
    width: '5rem',
    showFrom: 880,
    sortBy: (p) => p.caches_detected,
    naturalDir: 'desc',
    render: (p) => (p.caches_detected ? 'likely' : '—'),
  },
];

export function Processes({
  client,
  controller,
  active,
  onChanged,
  open = null,
}: {
  client: KuvClient;
  controller: ProcessesController;
  active: boolean;
  onChanged: () => void;
  /** A process to open in the Inspector (a runaway alert's click); a new object each time. */
  open?: { pid: number } | null;
}) {
  const state = useStore(controller.store);
  const [filter, setFilter] = useState('');
  const [inspected, setInspected] = useState<number | null>(null);
  const [askTerminate, setAskTerminate] = useState(false);
  const chill = useAction((shown: ShownProcess[]) => client.chillProcs(shown));

  useEffect(() => {
    if (!open) return;
    setAskTerminate(false);
    setInspected(open.pid);
  }, [open]);

  useEffect(() => {
    controller.setActive(active);
    return () => controller.setActive(false);
  }, [controller, active]);

  const rows = useMemo(() => {
    const needle = filter.trim().toLowerCase();
    const all = state.rows ?? [];
    return needle
      ? all.filter((p) => p.name.toLowerCase().includes(needle) || String(p.pid) === needle)
      : all;
  }, [state.rows, filter]);
  const zombies = (state.rows ?? []).filter((p) => p.is_zombie);
  const history = useStore(cpuHistory.store);
  const busiest = [...(state.rows ?? [])]
    .sort((a, b) => (b.cpu_percent ?? 0) - (a.cpu_percent ?? 0))
    .slice(0, 3);

  return (
    <ViewFrame
      id="processes"
      title="Processes"
      lead="Dev tools, runaway processes and anything using noticeable CPU or memory; refreshed every few seconds while this view is shown."
      toolbar={
        <div class="toolbar">
          <label class="folder-field" for="process-filter">
            <span>Filter</span>
            <input
              id="process-filter"
            data-filter
              type="search"
              placeholder="Name or PID"
              value={filter}
              onInput={(e) => setFilter(e.currentTarget.value)}
            />
          </label>
          <button type="button" data-refresh onClick={() => controller.refreshNow()}>
            Refresh
          </button>
          {zombies.length > 0 && (
            <ZombieTerminator
              action={chill}
              shown={zombies.map((z) => ({ pid: z.pid, startTicks: z.start_ticks, name: z.name }))}
              onDone={() => {
                controller.refreshNow();
                onChanged();
              }}
            />
          )}
          {state.updatedAt && (
            <span class="hint" aria-live="off">
              Updated {clockTime(state.updatedAt)}
            </span>
          )}
        </div>
      }
    >
      <ErrorText text={state.error} />
      {state.rows && state.rows.length === 0 && (
        <Empty>
          No process worth showing: none is a dev tool or a runaway process, or uses more than 2% CPU or 30 MiB.
        </Empty>
      )}
      {history.samples.length > 0 && (
        <section class="panel">
          <h2>CPU, last minutes (100% = one core)</h2>
          <LineChart
            label="CPU use of the listed processes over the last minutes"
            samples={history.samples}
            series={[
              { key: 'total', label: 'All listed' },
              ...busiest.map((p) => ({ key: String(p.pid), label: `${p.name} (${p.pid})` })),
            ]}
            format={formatPercent}
            max={100}
            now={history.samples.at(-1)!.t}
            windowMs={HISTORY_WINDOW_MS}
          />
        </section>
      )}
      {state.rows && state.rows.length > 0 && rows.length === 0 && (
        <Empty>No listed process matches “{filter}”.</Empty>
      )}
      {rows.length > 0 && (
        <SortableTable
          label="Active processes"
          columns={COLUMNS}
          rows={rows}
          rowKey={(p) => p.pid}
          rowClass={(p) => (p.is_zombie ? 'zombie' : '')}
          onOpen={(p) => {
            setAskTerminate(false);
            setInspected(p.pid);
          }}
          onDelete={(p) => {
            setAskTerminate(true);
            setInspected(p.pid);
          }}
        />
      )}
      {inspected !== null && (
        <Inspector
          client={client}
          pid={inspected}
          askTerminate={askTerminate}
          known={state.rows ?? []}
          onClose={() => setInspected(null)}
          onChanged={() => {
            controller.refreshNow();
            onChanged();
          }}
        />
      )}
    </ViewFrame>
  );
}
