import type { ComponentChildren } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { nextSort, type SortDir, type SortState, type SortValue, sortRows } from '../lib/sort';

export interface Column<T> {
  key: string;
  title: string;
  /** The value the column sorts by; a column without one is not sortable. */
  sortBy?: (row: T) => SortValue;
  /** Direction of the first click: numbers usually largest first. */
  naturalDir?: SortDir;
  render: (row: T) => ComponentChildren;
  numeric?: boolean;
}

interface Props<T> {
  label: string;
  columns: Column<T>[];
  rows: readonly T[];
  rowKey: (row: T) => string | number;
  initialSort?: SortState<string> | null;
  rowClass?: (row: T) => string;
  /** Makes rows focusable; Enter or a click opens the row. */
  onOpen?: (row: T) => void;
}

export function SortableTable<T>(props: Props<T>) {
  const { columns, rows, rowKey, onOpen } = props;
  const [sort, setSort] = useState<SortState<string> | null>(props.initialSort ?? null);
  const sorted = useMemo(() => {
    if (!sort) return [...rows];
    const column = columns.find((c) => c.key === sort.key);
    return column?.sortBy ? sortRows(rows, column.sortBy, sort.dir) : [...rows];
  }, [rows, sort, columns]);

  return (
    <table class="table" aria-label={props.label}>
      <thead>
        <tr>
          {columns.map((c) => {
            const active = sort?.key === c.key;
            const ariaSort = active ? (sort.dir === 'asc' ? 'ascending' : 'descending') : undefined;
            return (
              <th key={c.key} class={c.numeric ? 'numeric' : undefined} aria-sort={ariaSort}>
                {c.sortBy ? (
                  <button
                    type="button"
                    class="sort"
                    onClick={() => setSort(nextSort(sort, c.key, c.naturalDir ?? 'asc'))}
                  >
                    {c.title}
                    <span class="sort-mark" aria-hidden="true">
                      {active ? (sort.dir === 'asc' ? '▲' : '▼') : ''}
                    </span>
                  </button>
                ) : (
                  c.title
                )}
              </th>
            );
          })}
        </tr>
      </thead>
      <tbody>
        {sorted.map((row) => (
          <tr
            key={rowKey(row)}
            class={[props.rowClass?.(row), onOpen ? 'openable' : ''].filter(Boolean).join(' ')}
            tabIndex={onOpen ? 0 : undefined}
            onClick={onOpen ? () => onOpen(row) : undefined}
            onKeyDown={
              onOpen
                ? (e) => {
                    if (e.key === 'Enter' && e.target === e.currentTarget) onOpen(row);
                  }
                : undefined
            }
          >
            {columns.map((c) => (
              <td key={c.key} class={c.numeric ? 'numeric' : undefined}>
                {c.render(row)}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}
