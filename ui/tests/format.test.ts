import { describe, expect, it } from 'vitest';
import {
  exactBytes,
  formatBytes,
  formatDuration,
  formatMb,
  formatPercent,
  formatFullLocalTime,
  formatLocalTime,
  typeLabel,
} from '../src/lib/format';

describe('sizes', () => {
  it.each([
    [0, '0 B', '0 bytes'],
    [1, '1 B', '1 byte'],
    [1023, '1023 B', '1,023 bytes'],
    [1024, '1.0 KiB', '1,024 bytes'],
    [1048576, '1.0 MiB', '1,048,576 bytes'],
    [419430400, '400.0 MiB', '419,430,400 bytes'],
    [1048575, '1.0 MiB', '1,048,575 bytes'],
    [1073741823, '1.00 GiB', '1,073,741,823 bytes'],
    [1610612736, '1.50 GiB', '1,610,612,736 bytes'],
    [1099511627775, '1.00 TiB', '1,099,511,627,775 bytes'],
  ])('%d bytes reads %s, %s on hover', (bytes, human, exact) => {
    expect(formatBytes(bytes)).toBe(human);
    expect(exactBytes(bytes)).toBe(exact);
  });

  it('shows a dash for figures the backend wrote as null', () => {
    expect(formatBytes(null)).toBe('—');
    expect(exactBytes(null)).toBe('');
    expect(formatMb(null)).toBe('—');
    expect(formatPercent(null)).toBe('—');
  });

  it.each([
    [0.95367431640625, '1.0 MiB'],
    [820.7, '820.7 MiB'],
    [2310.5, '2.26 GiB'],
  ])('%d MB of resident memory reads %s', (mb, text) => {
    expect(formatMb(mb)).toBe(text);
  });
});

describe('times', () => {
  it.each([
    [0, '0s'],
    [59, '59s'],
    [65, '1m 05s'],
    [3600, '1h 00m'],
    [8040, '2h 14m'],
    [90000, '1d 1h'],
    [-1, '—'],
  ])('%d seconds reads %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  // Local times built from local fields, so the cases hold in any time zone the tests run in.
  const local = (y: number, mo: number, d: number, h: number, mi: number) =>
    new Date(y, mo - 1, d, h, mi, 7).toISOString();
  const now = new Date(2026, 11, 15, 9, 30);
  it.each([
    [local(2026, 12, 15, 8, 15), 'today 08:15'],
    [local(2026, 12, 15, 0, 0), 'today 00:00'],
    [local(2026, 12, 14, 23, 59), 'yesterday 23:59'],
    [local(2026, 12, 12, 17, 40), '12 Dec'],
    [local(2026, 1, 1, 0, 5), '1 Jan'],
    [local(2025, 12, 31, 22, 0), '31 Dec 2025'],
  ])('vault time %s reads %s', (stamp, text) => {
    expect(formatLocalTime(stamp, now)).toBe(text);
  });

  it('keeps vault times it cannot read and shows the full local time on hover', () => {
    expect(formatLocalTime('yesterday')).toBe('yesterday');
    expect(formatFullLocalTime(local(2025, 1, 31, 10, 15))).toMatch(
      /^2025-01-31 10:15:07 \(UTC[+-]\d\d:\d\d\)$/,
    );
  });
});

describe('labels', () => {
  it('names known item types and passes unknown ones through', () => {
    expect(typeLabel('cargo_target')).toBe('Cargo target');
    expect(typeLabel('suspicious_launch_agent')).toBe('Launch agent');
    expect(typeLabel('something_new')).toBe('something_new');
  });
});
