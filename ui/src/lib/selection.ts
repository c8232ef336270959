import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { SortState } from './sort';

/**
 * The rows a person chose in a table. New rows arrive chosen (a batch action takes everything
 * unless told otherwise); rows that disappear drop out of the choice.
 */
export function useSelection<K>(keys: readonly K[], chooseNew = true) {
  const [selected, setSelected] = useState<Set<K>>(() => new Set(chooseNew ? keys : []));
  const known = useRef<Set<K>>(new Set(keys));
  const keyList = keys.join('\u0000');
  useEffect(() => {
    const now = new Set(keys);
    setSelected((current) => {
      const next = new Set([...current].filter((k) => now.has(k)));
      if (chooseNew) for (const k of keys) if (!known.current.has(k)) next.add(k);
      return next;
    });
    known.current = now;
  }, [keyList]);
  return { selected, setSelected };
}

/** The chosen rows in the order the table shows them. */
export function chosenInOrder<T, K>(ordered: readonly T[], key: (row: T) => K, selected: ReadonlySet<K>): T[] {
  return ordered.filter((row) => selected.has(key(row)));
}

/** A table sort kept by the view, so the view can list rows in the order shown. */
export function useSort(initial: SortState<string> | null) {
  const [sort, setSort] = useState<SortState<string> | null>(initial);
  return useMemo(() => ({ sort, setSort }), [sort]);
}
