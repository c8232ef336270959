import { describe, expect, it } from 'vitest';
import {
  exactBytes,
  formatBytes,
  formatDuration,
  formatMb,
  formatPercent,
  formatTimestamp,
  typeLabel,
} from '../src/lib/format';

describe('sizes', () => {
  it.each([
    [0, '0 B', '0 bytes'],
    [1, '1 B', '1 byte'],
    [1023, '1023 B', '1,023 bytes'],
    [1024, '1.0 KB', '1,024 bytes'],
    [1048576, '1.0 MB', '1,048,576 bytes'],
    [419430400, '400.0 MB', '419,430,400 bytes'],
    [1048575, '1.0 MB', '1,048,575 bytes'],
    [1073741823, '1.00 GB', '1,073,741,823 bytes'],
    [1610612736, '1.50 GB', '1,610,612,736 bytes'],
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
    [0.95367431640625, '1.0 MB'],
    [820.7, '820.7 MB'],
    [2310.5, '2.26 GB'],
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

  it('shows vault times in UTC and keeps text it cannot read', () => {
    expect(formatTimestamp('2025-01-31T09:15:02.123+00:00')).toBe('2025-01-31 09:15:02 UTC');
    expect(formatTimestamp('yesterday')).toBe('yesterday');
  });
});

describe('labels', () => {
  it('names known item types and passes unknown ones through', () => {
    expect(typeLabel('cargo_target')).toBe('Cargo target');
    expect(typeLabel('suspicious_launch_agent')).toBe('Launch agent');
    expect(typeLabel('something_new')).toBe('something_new');
  });
});
