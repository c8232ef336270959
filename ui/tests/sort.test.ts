import { describe, expect, it } from 'vitest';
import { nextSort, sortRows } from '../src/lib/sort';

type Row = { id: string; mem: number | null; name: string };
const rows: Row[] = [
  { id: 'a', mem: 10, name: 'node10' },
  { id: 'b', mem: null, name: 'Node2' },
  { id: 'c', mem: 30, name: 'cargo' },
  { id: 'd', mem: 10, name: 'node9' },
];
const ids = (list: Row[]) => list.map((r) => r.id).join('');

describe('sortRows', () => {
  it('keeps the backend order for equal values and puts missing values last both ways', () => {
    expect(ids(sortRows(rows, (r) => r.mem, 'desc'))).toBe('cadb');
    expect(ids(sortRows(rows, (r) => r.mem, 'asc'))).toBe('adcb');
  });

  it('orders names case-insensitively with numbers in numeric order', () => {
    expect(ids(sortRows(rows, (r) => r.name, 'asc'))).toBe('cbda');
  });

  it('leaves the input untouched', () => {
    const before = ids(rows);
    sortRows(rows, (r) => r.mem, 'asc');
    expect(ids(rows)).toBe(before);
  });
});

describe('nextSort', () => {
  it('flips the current column and starts another in its natural direction', () => {
    expect(nextSort(null, 'size', 'desc')).toEqual({ key: 'size', dir: 'desc' });
    expect(nextSort({ key: 'size', dir: 'desc' }, 'size', 'desc')).toEqual({ key: 'size', dir: 'asc' });
    expect(nextSort({ key: 'size', dir: 'asc' }, 'name', 'asc')).toEqual({ key: 'name', dir: 'asc' });
  });
});
