// Plain SVG and CSS charts: a gauge, bar lists, stacked bars and small line charts are all the
// pages need, which does not earn a charting library's weight.
import type { ComponentChildren } from 'preact';
import type { Sample } from '../state/history';

export interface Bar {
  label: string;
  /** Shown after the label, never cut off (a PID, say). */
  sub?: string;
  value: number;
  display: string;
  title?: string;
}

/** Horizontal bars scaled to the largest value. */
export function BarChart({ bars, label }: { bars: Bar[]; label: string }) {
  const max = Math.max(0, ...bars.map((b) => b.value));
  return (
    <ul class="bars" aria-label={label}>
      {bars.map((bar) => (
        <li key={bar.label} title={bar.title}>
          <span class="bar-label">
            <span class="bar-name">{bar.label}</span>
            {bar.sub && <span class="bar-sub">{bar.sub}</span>}
          </span>
          <span class="bar-track">
            <span class="bar-fill" style={{ width: `${max > 0 ? (bar.value / max) * 100 : 0}%` }} />
          </span>
          <span class="bar-value num">{bar.display}</span>
        </li>
      ))}
    </ul>
  );
}

/** A ring showing `used` of `used + free`. */
export function Gauge({
  used,
  free,
  warning,
  caption,
  title,
}: {
  used: number;
  free: number;
  warning: boolean;
  caption: string;
  title?: string;
}) {
  const total = used + free;
  const share = total > 0 ? Math.min(1, Math.max(0, used / total)) : 0;
  const radius = 52;
  const circumference = 2 * Math.PI * radius;
  return (
    <figure class={`gauge ${warning ? 'gauge-warning' : ''}`} title={title}>
      <svg viewBox="0 0 128 128" role="img" aria-label={caption}>
        <circle class="gauge-track" cx="64" cy="64" r={radius} />
        <circle
          class="gauge-fill"
          cx="64"
          cy="64"
          r={radius}
          stroke-dasharray={`${circumference * share} ${circumference}`}
          transform="rotate(-90 64 64)"
        />
        <text x="64" y="62" class="gauge-value">
          {Math.round(share * 100)}%
        </text>
        <text x="64" y="82" class="gauge-sub">
          used
        </text>
      </svg>
      <figcaption>{caption}</figcaption>
    </figure>
  );
}

/** The n-th series colour of the palette (six, then they repeat). */
function seriesColor(index: number) {
  return { color: `var(--series-${index % 6})` };
}

export interface Series {
  key: string;
  label: string;
}

/**
 * Lines over time, newest on the right, for the last `windowMs`. Points more than a few refresh
 * intervals apart are not joined, so a time the view was hidden shows as a gap.
 */
export function LineChart({
  samples,
  series,
  label,
  format,
  max,
  now,
  windowMs,
}: {
  samples: readonly Sample[];
  series: readonly Series[];
  label: string;
  format: (value: number) => string;
  max?: number;
  now: number;
  windowMs: number;
}) {
  const width = 600;
  const height = 120;
  const top = Math.max(
    max ?? 0,
    ...samples.flatMap((s) => series.map((line) => s.values[line.key] ?? 0)),
    1e-9,
  );
  const x = (t: number) => width - ((now - t) / windowMs) * width;
  const y = (v: number) => height - (v / top) * (height - 4) - 2;
  const gap = 20000;
  const latest = samples.at(-1);
  return (
    <figure class="line-chart">
      <div class="chart-plot">
        {/* The value axis beside the plot, top to bottom; the time axis under it: axes, not values. */}
        <div class="chart-y" data-testid="chart-y-axis">
          <span>{format(top)}</span>
          <span>{format(top / 2)}</span>
          <span>{format(0)}</span>
        </div>
        <svg viewBox={`0 0 ${width} ${height}`} preserveAspectRatio="none" role="img" aria-label={label}>
          <line class="chart-grid" x1="0" x2={width} y1={y(top / 2)} y2={y(top / 2)} />
          {series.map((line, index) => {
            const runs: string[][] = [];
            let last = -Infinity;
            for (const s of samples) {
              const v = s.values[line.key];
              if (v === undefined || !Number.isFinite(v)) {
                last = -Infinity;
                continue;
              }
              if (s.t - last > gap) runs.push([]);
              runs.at(-1)!.push(`${x(s.t).toFixed(1)},${y(v).toFixed(1)}`);
              last = s.t;
            }
            return runs.map((run, r) =>
              run.length === 1 ? (
                <circle key={`${line.key}-${r}`} style={seriesColor(index)} cx={run[0]!.split(',')[0]} cy={run[0]!.split(',')[1]} r="2" />
              ) : (
                <polyline key={`${line.key}-${r}`} style={seriesColor(index)} points={run.join(' ')} />
              ),
            );
          })}
        </svg>
        <div class="chart-x">
          <span>{Math.round(windowMs / 60000)} min ago</span>
          <span>now</span>
        </div>
      </div>
      <figcaption>
        <ul class="legend">
          {series.map((line, index) => (
            <li key={line.key}>
              <span class="swatch" style={seriesColor(index)} aria-hidden="true" />
              <span class="legend-label">{line.label}</span>{' '}
              <span class="num">{latest?.values[line.key] !== undefined ? format(latest.values[line.key]!) : '—'}</span>
            </li>
          ))}
        </ul>
      </figcaption>
    </figure>
  );
}

export interface Segment {
  key: string;
  value: number;
}

/**
 * One horizontal bar per row, split into coloured segments (a project's space by artefact type),
 * scaled to the largest row; the legend names the segment keys.
 */
export function StackedBars({
  rows,
  keys,
  label,
  format,
  name,
  legend,
}: {
  rows: { id: string; label: ComponentChildren; segments: Segment[] }[];
  keys: readonly string[];
  label: string;
  format: (value: number) => string;
  /** A segment key's name, and its legend text. */
  name: (key: string) => string;
  legend: (key: string) => string;
}) {
  const totals = rows.map((r) => r.segments.reduce((sum, s) => sum + s.value, 0));
  const max = Math.max(0, ...totals);
  return (
    <div class="stacked" role="group" aria-label={label}>
      <ul class="bars">
        {rows.map((row, i) => (
          <li key={row.id}>
            <span class="bar-label">{row.label}</span>
            <span class="bar-track stacked-track">
              {row.segments.map((s) => (
                <span
                  key={s.key}
                  class="bar-fill series-fill"
                  style={{ ...seriesColor(keys.indexOf(s.key)), width: `${max > 0 ? (s.value / max) * 100 : 0}%` }}
                  title={`${name(s.key)}: ${format(s.value)}`}
                />
              ))}
            </span>
            <span class="bar-value num">{format(totals[i]!)}</span>
          </li>
        ))}
      </ul>
      <ul class="legend">
        {keys.map((key, index) => (
          <li key={key}>
            <span class="swatch" style={seriesColor(index)} aria-hidden="true" />
            {legend(key)}
          </li>
        ))}
      </ul>
    </div>
  );
}
