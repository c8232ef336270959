import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { nextSort, type SortDir, type SortState, type SortValue, sortRows } from '../lib/sort';

export type RowKey = string | number;

export interface Column<T> {
  key: string;
  title: string;
  /** The title is for screen readers only (an actions column, say); the header stays empty. */
  titleHidden?: boolean;
  /** The value the column sorts by; a column without one is not sortable. */
  sortBy?: (row: T) => SortValue;
  /** Direction of the first click: numbers usually largest first. */
  naturalDir?: SortDir;
  render: (row: T) => ComponentChildren;
  numeric?: boolean;
  /** A fixed CSS width; columns without one share what is left. */
  width?: string;
  /** A class for the column and its cells (a width that depends on the window, say). */
  className?: string;
  /**
   * The narrowest table (in CSS pixels) that still shows this column as its own. Narrower, its
   * content moves into the detail line of the row's main column instead of widening the table.
   */
  showFrom?: number;
  /** The column that carries the folded columns' details; the first column by default. */
  main?: boolean;
  /** Text for the folded detail; `render` is used when missing. */
  detail?: (row: T) => ComponentChildren;
}

export interface Selection<K extends RowKey> {
  selected: ReadonlySet<K>;
  onChange: (next: Set<K>) => void;
  /** Why a row cannot be chosen (shown greyed with the reason); null when it can. */
  lockedReason?: (key: K) => string | null;
}

interface Props<T, K extends RowKey> {
  label: string;
  columns: Column<T>[];
  rows: readonly T[];
  rowKey: (row: T) => K;
  initialSort?: SortState<string> | null;
  /** A sort the view keeps itself (so it can list the rows in the order shown). */
  sort?: SortState<string> | null;
  onSort?: (sort: SortState<string>) => void;
  rowClass?: (row: T) => string;
  /** Makes rows focusable; Enter or a click opens the row. */
  onOpen?: (row: T) => void;
  /** A checkbox per row; the header box chooses all or none. */
  selection?: Selection<K>;
  /** Delete on a focused row: the view asks what to do with the selection (or that row). */
  onDelete?: (row: T) => void;
}

/** What can take focus inside a row. */
const ROW_CONTROLS = 'button, input, select, textarea, a[href], [tabindex]:not(tr)';

/** The rows in the order the table shows them under `sort`. */
export function applySort<T>(
  rows: readonly T[],
  columns: readonly Column<T>[],
  sort: SortState<string> | null | undefined,
): T[] {
  if (!sort) return [...rows];
  const column = columns.find((c) => c.key === sort.key);
  return column?.sortBy ? sortRows(rows, column.sortBy, sort.dir) : [...rows];
}

/** Width of an element, kept current; Infinity until it is known (or with no ResizeObserver). */
function useWidth(ref: { current: HTMLElement | null }): number {
  const [width, setWidth] = useState(Number.POSITIVE_INFINITY);
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => {
      // A hidden view measures 0: keep the last real width until it shows again.
      if (element.clientWidth > 0) setWidth(element.clientWidth);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return width;
}

export function SortableTable<T, K extends RowKey = RowKey>(props: Props<T, K>) {
  const { columns, rows, rowKey, onOpen, selection } = props;
  const [ownSort, setOwnSort] = useState<SortState<string> | null>(props.initialSort ?? null);
  const sort = props.sort !== undefined ? props.sort : ownSort;
  const setSort = (next: SortState<string>) => {
    setOwnSort(next);
    props.onSort?.(next);
  };
  const sorted = useMemo(() => applySort(rows, columns, sort), [rows, sort, columns]);
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);

  const shown = columns.filter((c) => c.showFrom === undefined || width >= c.showFrom);
  const folded = columns.filter((c) => !shown.includes(c));
  const mainKey = (shown.find((c) => c.main) ?? shown[0])?.key;

  const selectable = selection
    ? sorted.map(rowKey).filter((k) => !selection.lockedReason?.(k))
    : [];
  const chosen = selectable.filter((k) => selection?.selected.has(k)).length;

  function toggle(key: K) {
    if (!selection || selection.lockedReason?.(key)) return;
    const next = new Set(selection.selected);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    selection.onChange(next);
  }

  // One Tab stop for the whole table: the row last moved to (the first at the start). Arrow keys
  // move between rows, Home and End to the ends; Right and Left step through the controls of the
  // focused row, which are out of the Tab order themselves.
  const [current, setCurrent] = useState<K | null>(null);
  const keys = sorted.map(rowKey);
  const tabKey = current !== null && keys.includes(current) ? current : keys[0];
  const body = useRef<HTMLTableSectionElement>(null);
  useEffect(() => {
    for (const control of body.current?.querySelectorAll<HTMLElement>(ROW_CONTROLS) ?? []) {
      if (control.tabIndex !== -1) control.tabIndex = -1;
    }
  });

  function moveFocus(event: KeyboardEvent, row: HTMLElement) {
    const rows = [...(body.current?.children ?? [])] as HTMLElement[];
    const at = rows.indexOf(row);
    const target =
      event.key === 'ArrowDown' ? rows[at + 1]
      : event.key === 'ArrowUp' ? rows[at - 1]
      : event.key === 'Home' ? rows[0]
      : event.key === 'End' ? rows[rows.length - 1]
      : undefined;
    if (target) {
      event.preventDefault();
      target.focus();
      return;
    }
    if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return;
    const stops = [row, ...row.querySelectorAll<HTMLElement>(ROW_CONTROLS)].filter(
      (e) => !(e as HTMLButtonElement).disabled,
    );
    const from = stops.indexOf(document.activeElement as HTMLElement);
    const next = stops[from + (event.key === 'ArrowRight' ? 1 : -1)];
    if (next) {
      event.preventDefault();
      next.focus();
    }
  }

  function onRowKey(event: KeyboardEvent, row: T) {
    if (event.defaultPrevented) return;
    const element = event.currentTarget as HTMLElement;
    if (['ArrowDown', 'ArrowUp', 'Home', 'End', 'ArrowRight', 'ArrowLeft'].includes(event.key)) {
      // Inside a text field the arrows move the caret.
      if ((event.target as HTMLElement).matches?.('input:not([type="checkbox"]), select, textarea')) return;
      moveFocus(event, element);
      return;
    }
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' && onOpen) {
      event.preventDefault();
      onOpen(row);
    } else if (event.key === ' ' && selection) {
      event.preventDefault();
      toggle(rowKey(row));
    } else if (event.key === 'Delete' && props.onDelete) {
      event.preventDefault();
      props.onDelete(row);
    }
  }

  return (
    <div class="table-box" ref={box}>
      <table class="table" aria-label={props.label}>
        <colgroup>
          {selection && <col class="col-check" />}
          {shown.map((c) => (
            <col
              key={c.key}
              class={c.className}
              style={c.width && c.key !== mainKey ? { width: c.width } : undefined}
            />
          ))}
        </colgroup>
        <thead>
          <tr>
            {selection && (
              <th class="check">
                <input
                  type="checkbox"
                  aria-label="Choose all"
                  checked={selectable.length > 0 && chosen === selectable.length}
                  indeterminate={chosen > 0 && chosen < selectable.length}
                  disabled={selectable.length === 0}
                  onChange={() =>
                    selection.onChange(
                      new Set(
                        chosen === selectable.length
                          ? [...selection.selected].filter((k) => !selectable.includes(k))
                          : [...selection.selected, ...selectable],
                      ),
                    )
                  }
                />
              </th>
            )}
            {shown.map((c) => {
              const active = sort?.key === c.key;
              const ariaSort = active ? (sort.dir === 'asc' ? 'ascending' : 'descending') : undefined;
              return (
                <th key={c.key} class={c.numeric ? 'numeric' : undefined} aria-sort={ariaSort} scope="col">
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
                  ) : c.titleHidden ? (
                    <span class="visually-hidden">{c.title}</span>
                  ) : (
                    c.title
                  )}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody ref={body}>
          {sorted.map((row) => {
            const key = rowKey(row);
            const locked = selection?.lockedReason?.(key) ?? null;
            const classes = [
              props.rowClass?.(row),
              onOpen ? 'openable' : '',
              locked ? 'locked' : '',
              selection?.selected.has(key) && !locked ? 'chosen' : '',
            ];
            return (
              <tr
                key={key}
                class={classes.filter(Boolean).join(' ')}
                tabIndex={key === tabKey ? 0 : -1}
                aria-selected={selection && !locked ? selection.selected.has(key) : undefined}
                onClick={onOpen ? () => onOpen(row) : undefined}
                onFocusIn={() => setCurrent(key)}
                onKeyDown={(e) => onRowKey(e, row)}
              >
                {selection && (
                  <td class="check" onClick={(e) => e.stopPropagation()}>
                    <input
                      type="checkbox"
                      aria-label={`Choose ${key}`}
                      checked={!locked && selection.selected.has(key)}
                      disabled={Boolean(locked)}
                      title={locked ?? undefined}
                      onChange={() => toggle(key)}
                    />
                  </td>
                )}
                {shown.map((c) => (
                  <td key={c.key} class={[c.numeric ? 'numeric' : '', c.className ?? ''].filter(Boolean).join(' ') || undefined}>
                    {c.render(row)}
                    {c.key === mainKey && (folded.length > 0 || locked) && (
                      <div class="row-detail">
                        {locked && <span class="locked-reason">{locked}</span>}
                        {folded.map((f) => (
                          <span key={f.key} class="detail-item">
                            <span class="detail-label">{f.title}</span> {(f.detail ?? f.render)(row)}
                          </span>
                        ))}
                      </div>
                    )}
                  </td>
                ))}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
