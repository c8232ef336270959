export type SortDir = 'asc' | 'desc';
export type SortValue = string | number | boolean | null | undefined;

export interface SortState<K extends string> {
  key: K;
  dir: SortDir;
}

function missing(value: SortValue): boolean {
  return value === null || value === undefined || (typeof value === 'number' && Number.isNaN(value));
}

function compare(a: SortValue, b: SortValue): number {
  if (typeof a === 'string' && typeof b === 'string') {
    return a.localeCompare(b, 'en', { numeric: true, sensitivity: 'base' });
  }
  return Number(a) - Number(b);
}

/**
 * A sorted copy. Stable, so equal rows keep the backend's order; rows without a value (null, a
 * non-finite figure written as null) go last in both directions.
 */
export function sortRows<T>(
  rows: readonly T[],
  value: (row: T) => SortValue,
  dir: SortDir,
): T[] {
  const sign = dir === 'asc' ? 1 : -1;
  return rows
    .map((row, index) => ({ row, index, v: value(row) }))
    .sort((x, y) => {
      const mx = missing(x.v);
      const my = missing(y.v);
      if (mx || my) return mx === my ? x.index - y.index : mx ? 1 : -1;
      return sign * compare(x.v, y.v) || x.index - y.index;
    })
    .map((entry) => entry.row);
}

/** Clicking the sorted column flips it; another column starts in its natural direction. */
export function nextSort<K extends string>(
  current: SortState<K> | null,
  key: K,
  naturalDir: SortDir,
): SortState<K> {
  if (current && current.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: naturalDir };
}
