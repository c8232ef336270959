// Plain SVG and CSS charts: a gauge and bar lists are all the pages need, which does not earn a
// charting library's weight.

export interface Bar {
  label: string;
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
          <span class="bar-label">{bar.label}</span>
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
}: {
  used: number;
  free: number;
  warning: boolean;
  caption: string;
}) {
  const total = used + free;
  const share = total > 0 ? Math.min(1, Math.max(0, used / total)) : 0;
  const radius = 52;
  const circumference = 2 * Math.PI * radius;
  return (
    <figure class={`gauge ${warning ? 'gauge-warning' : ''}`}>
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
