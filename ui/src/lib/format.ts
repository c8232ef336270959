// Display formatting. Sizes are binary and labelled so (KiB, MiB, GiB: powers of 1024), which is
// also what the backend's "MB" and "GB" figures are; the exact byte count goes on hover.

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

const TB = 1099511627776;

/**
 * "412.0 MiB", "1.50 GiB"; bytes under 1 KiB as a whole number. A figure that would round to
 * 1024 moves up a unit.
 */
export function formatBytes(bytes: number | null | undefined): string {
  if (!finite(bytes)) return DASH;
  if (bytes < KB) return `${bytes} B`;
  if (Number((bytes / KB).toFixed(1)) < 1024) return `${(bytes / KB).toFixed(1)} KiB`;
  if (Number((bytes / MB).toFixed(1)) < 1024) return `${(bytes / MB).toFixed(1)} MiB`;
  if (Number((bytes / GB).toFixed(2)) < 1024) return `${(bytes / GB).toFixed(2)} GiB`;
  return `${(bytes / TB).toFixed(2)} TiB`;
}

/** The exact figure shown on hover: "432,017,408 bytes". */
export function exactBytes(bytes: number | null | undefined): string {
  if (!finite(bytes)) return '';
  return `${groupDigits(bytes)} ${bytes === 1 ? 'byte' : 'bytes'}`;
}

/** A size the backend already gives in MiB (resident memory): "820.7 MiB", "2.26 GiB". */
export function formatMb(mb: number | null | undefined): string {
  if (!finite(mb)) return DASH;
  if (Math.abs(mb) >= 1024) return `${(mb / 1024).toFixed(2)} GiB`;
  return `${mb.toFixed(1)} MiB`;
}

/** A size the backend gives in GiB (memory budget figures): "13.10 GiB". */
export function formatGb(gb: number | null | undefined): string {
  if (!finite(gb)) return DASH;
  return `${gb.toFixed(2)} GiB`;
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

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

/** Local calendar days since the epoch, so "yesterday" follows the local date. */
function dayNumber(date: Date): number {
  return Math.floor(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86400000);
}

/**
 * The vault's RFC 3339 (UTC) time in local time, compact: "today 08:15", "yesterday 17:40",
 * "12 Dec", "3 Mar 2024". The input unchanged if unreadable.
 */
export function formatLocalTime(rfc3339: string, now: Date = new Date()): string {
  const ms = Date.parse(rfc3339);
  if (Number.isNaN(ms)) return rfc3339;
  const at = new Date(ms);
  const days = dayNumber(now) - dayNumber(at);
  if (days === 0) return `today ${clock(at)}`;
  if (days === 1) return `yesterday ${clock(at)}`;
  const date = `${at.getDate()} ${MONTHS[at.getMonth()]}`;
  return at.getFullYear() === now.getFullYear() ? date : `${date} ${at.getFullYear()}`;
}

/** The full local time for a hover: "2025-01-31 10:15:02 (UTC+01:00)". */
export function formatFullLocalTime(rfc3339: string): string {
  const ms = Date.parse(rfc3339);
  if (Number.isNaN(ms)) return rfc3339;
  const at = new Date(ms);
  const offset = -at.getTimezoneOffset();
  const zone = `UTC${offset < 0 ? '-' : '+'}${two(Math.floor(Math.abs(offset) / 60))}:${two(Math.abs(offset) % 60)}`;
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${clock(at)}:${two(at.getSeconds())} (${zone})`;
}

function clock(at: Date): string {
  return `${two(at.getHours())}:${two(at.getMinutes())}`;
}

/** "14:05:09", local, for "updated at" lines. */
export function clockTime(ms: number): string {
  const at = new Date(ms);
  return `${clock(at)}:${two(at.getSeconds())}`;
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
  zombie: 'Runaway',
  dev_tool: 'Dev tool',
  memory_heavy: 'Memory heavy',
  system: 'System',
};

export function categoryLabel(category: string): string {
  return CATEGORY_LABELS[category] ?? category;
}
