// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { createClient } from '../src/api/client';
import { LineChart } from '../src/components/charts';
import { History } from '../src/state/history';
import { Memory } from '../src/views/Memory';
import { spaceByProject } from '../src/views/Overview';
import { fakeBridge } from './fake-bridge';
import { button, click, mount, settle } from './render';

const MiB = 1048576;
const GiB = 1073741824;
let cleanup: (() => void)[] = [];
afterEach(() => {
  for (const fn of cleanup) fn();
  cleanup = [];
});

const item = (path: string, type: string, mb: number) => ({
  path,
  pattern_type: type,
  size_bytes: mb * MiB,
  size_mb: mb,
  rationale: '',
});

describe('where the reclaimable space sits', () => {
  it('groups by project, largest first, split by type, and sums the tail into one row', () => {
    const space = spaceByProject(
      [
        item('/h/dev/a/node_modules', 'npm_node_modules', 100),
        item('/h/dev/b/target', 'cargo_target', 900),
        item('/h/dev/a/target', 'cargo_target', 50),
        item('/h/dev/c/node_modules', 'npm_node_modules', 10),
        item('/h/dev/d/node_modules', 'npm_node_modules', 5),
      ],
      2,
    );
    expect(space.keys).toEqual(['cargo_target', 'npm_node_modules']);
    expect(space.rows.map((r) => r.project)).toEqual(['/h/dev/b', '/h/dev/a', '2 more projects']);
    expect(space.rows[1]!.segments).toEqual([
      { key: 'npm_node_modules', value: 100 * MiB },
      { key: 'cargo_target', value: 50 * MiB },
    ]);
    expect(space.rows[2]!.segments).toEqual([{ key: 'npm_node_modules', value: 15 * MiB }]);
  });
});

describe('history', () => {
  it('keeps the last minutes only, in time order', () => {
    const history = new History(60000);
    history.add(1000, { a: 1 });
    history.add(30000, { a: 2 });
    history.add(70000, { a: 3 });
    expect(history.store.get().samples.map((s) => s.t)).toEqual([30000, 70000]);
  });
});

describe('Memory', () => {
  it("shows the machine's own memory, labels the budget pressure, and says what a trim did", async () => {
    let resident = 188.9;
    const fake = fakeBridge({
      kuv_get_memory_stats: () => ({
        used_gb: 15.3,
        free_gb: 0.7,
        app_resident_mb: resident,
        pressure_level: 'Warning',
        top_consumers: [{ pid: 13, name: 'QtWebEngineProcess', cpu_percent: 1, memory_mb: 300, rationale: '' }],
      }),
      kuv_get_system_memory: () => ({
        total_bytes: 24 * GiB,
        available_bytes: 17 * GiB,
        used_bytes: 7 * GiB,
        swap_total_bytes: 2 * GiB,
        swap_used_bytes: 0,
      }),
      kuv_trim_memory: () => {
        resident = 187.1;
        return 'System memory trim requested.';
      },
    });
    const view = mount(<Memory client={createClient(fake.bridge)} active={true} />);
    cleanup.push(() => view.unmount());
    await settle();
    const text = view.text();
    expect(text).toContain('7.00 GiB used of 24.00 GiB');
    expect(text).toContain('17.00 GiB available');
    expect(text).not.toContain('of a 16 GiB budget');
    expect(text).toMatch(/16 GiB budget\s*Warning/);
    // The PID stays readable however long the name.
    expect(view.container.querySelector('.bar-sub')?.textContent).toBe('PID 13');

    await click(button(view.container, "Trim KUV's memory"));
    expect(view.text()).toContain("KUV's resident memory: 188.9 MiB → 187.1 MiB.");
    expect(view.text()).not.toContain('System memory trim requested.');
  });
});

describe('line chart axes', () => {
  it('reads its scale on a value axis beside the plot and its time on an axis below, apart from the latest values', () => {
    const now = 1_000_000;
    const view = mount(
      <LineChart
        label="CPU"
        samples={[
          { t: now - 60000, values: { cpu: 40 } },
          { t: now, values: { cpu: 250 } },
        ]}
        series={[{ key: 'cpu', label: 'node' }]}
        format={(v) => `${v.toFixed(1)}%`}
        now={now}
        windowMs={600000}
      />,
    );
    cleanup.push(() => view.unmount());
    const axis = [...view.container.querySelectorAll('[data-testid="chart-y-axis"] span')].map((e) => e.textContent);
    expect(axis).toEqual(['250.0%', '125.0%', '0.0%']);
    expect([...view.container.querySelectorAll('.chart-x span')].map((e) => e.textContent)).toEqual(['10 min ago', 'now']);
    // The legend carries the latest value of each line, the axis the scale only.
    expect(view.container.querySelector('.legend')?.textContent).toBe('node 250.0%');
    expect(view.container.querySelector('figcaption')?.textContent).not.toContain('min ago');
  });
});
