// Display formatting. Units follow the backend: KB, MB and GB are powers of 1024, so a size shown
// here matches the figures quoted in the backend's own rationales.

export const KB = 1024;
export const MB = 1048576;
export const GB = 1073741824;

const DASH = '—';

function finite(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** Thousands separators, independent of the machine's locale. */
export function groupDigits(value: number): string {
  const [whole, fraction] = Math.abs(value).toString().split('.');
  const grouped = (whole ?? '').replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return (value < 0 ? '-' : '') + grouped + (fraction ? `.${fraction}` : '');
}

/** "412.0 MB"; bytes under 1 KB as a whole number. A figure that would round to 1024 moves up a unit. */
export function formatBytes(bytes: number | null | undefined): string {
  if (!finite(bytes)) return DASH;
  if (bytes < KB) return `${bytes} B`;
  if (Number((bytes / KB).toFixed(1)) < 1024) return `${(bytes / KB).toFixed(1)} KB`;
  if (Number((bytes / MB).toFixed(1)) < 1024) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}

/** The exact figure shown on hover: "432,017,408 bytes". */
export function exactBytes(bytes: number | null | undefined): string {
  if (!finite(bytes)) return '';
  return `${groupDigits(bytes)} ${bytes === 1 ? 'byte' : 'bytes'}`;
}

/** A size the backend already gives in MB (resident memory): "820.7 MB", "2.26 GB". */
export function formatMb(mb: number | null | undefined): string {
  if (!finite(mb)) return DASH;
  if (Math.abs(mb) >= 1024) return `${(mb / 1024).toFixed(2)} GB`;
  return `${mb.toFixed(1)} MB`;
}

export function formatGb(gb: number | null | undefined): string {
  if (!finite(gb)) return DASH;
  return `${gb.toFixed(2)} GB`;
}

export function formatPercent(value: number | null | undefined): string {
  if (!finite(value)) return DASH;
  return `${value.toFixed(1)}%`;
}

/** Compact duration: "42s", "3m 05s", "2h 14m", "3d 4h". */
export function formatDuration(totalSeconds: number | null | undefined): string {
  if (!finite(totalSeconds) || totalSeconds < 0) return DASH;
  const s = Math.floor(totalSeconds);
  if (s < 60) return `${s}s`;
  const minutes = Math.floor(s / 60);
  if (minutes < 60) return `${minutes}m ${String(s % 60).padStart(2, '0')}s`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ${String(minutes % 60).padStart(2, '0')}m`;
  return `${Math.floor(hours / 24)}d ${hours % 24}h`;
}

/** "2025-01-31 09:15:02 UTC" from the vault's RFC 3339 time; the input unchanged if unreadable. */
export function formatTimestamp(rfc3339: string): string {
  const ms = Date.parse(rfc3339);
  if (Number.isNaN(ms)) return rfc3339;
  return `${new Date(ms).toISOString().slice(0, 19).replace('T', ' ')} UTC`;
}

export function plural(count: number, one: string, many: string): string {
  return `${groupDigits(count)} ${count === 1 ? one : many}`;
}

const TYPE_LABELS: Record<string, string> = {
  cargo_target: 'Cargo target',
  npm_node_modules: 'node_modules',
  xcode_derived_data: 'Xcode DerivedData',
  python_venv: 'Python venv',
  python_cache: 'Python bytecode',
  gradle_cache: 'Gradle cache',
  pytest_cache: 'pytest cache',
  process_associated_cache: 'Process cache',
  suspicious_launch_agent: 'Launch agent',
};

/** A readable name for a pattern or vault item type; unknown types are shown as they come. */
export function typeLabel(type: string): string {
  return TYPE_LABELS[type] ?? type;
}

const CATEGORY_LABELS: Record<string, string> = {
  zombie: 'Zombie',
  dev_tool: 'Dev tool',
  memory_heavy: 'Memory heavy',
  system: 'System',
};

export function categoryLabel(category: string): string {
  return CATEGORY_LABELS[category] ?? category;
}
