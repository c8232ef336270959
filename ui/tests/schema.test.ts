import { describe, expect, it } from 'vitest';
import { QuarantineEntry, ScanReport, SludgeSweepResult } from '../src/api/records';
import { validate } from '../src/api/schema';

const entry = {
  id: '20250131_091502_node_modules',
  original_path: '/p/node_modules',
  quarantine_path: '/h/.kuv/quarantine/20250131_091502_node_modules',
  timestamp: '2025-01-31T09:15:02+00:00',
  size_bytes: 1048576,
  item_type: 'npm_node_modules',
};

describe('reply schemas', () => {
  it('accept a conforming record', () => {
    expect(validate(QuarantineEntry, entry)).toEqual([]);
    expect(validate(SludgeSweepResult, [0, 0.0, 0])).toEqual([]);
  });

  it.each([
    ['a key out of order', Object.fromEntries(Object.entries(entry).reverse()), /keys/],
    ['a missing key', { ...entry, size_bytes: undefined }, /size_bytes/],
    ['an extra key', { ...entry, note: 'x' }, /keys/],
    ['a size as text', { ...entry, size_bytes: '1' }, /size_bytes: expected unsigned integer/],
    ['a negative size', { ...entry, size_bytes: -1 }, /size_bytes/],
  ])('report %s', (_, value, message) => {
    const clean = JSON.parse(JSON.stringify(value));
    expect(validate(QuarantineEntry, clean).join('\n')).toMatch(message);
  });

  it('accepts null for a non-finite float but not for an integer, and checks nested lists', () => {
    const report = {
      reclaimable_bytes: 0,
      reclaimable_gb: null,
      zombie_procs_count: 0,
      suspicious_launch_count: 0,
      sludge_items: [],
      zombie_items: [{ pid: 1, name: 'n', cpu_percent: null, memory_mb: 1, rationale: '' }],
      security_items: [{ label: 'l', plist_path: 'p', threat_level: 'Unknown', rationale: 'r' }],
      kept_sludge_items: [],
      sludge_outside_git: [],
      zombie_targets: [{ pid: 1, start_ticks: 7 }],
    };
    expect(validate(ScanReport, report)).toEqual([
      '$.security_items[0].threat_level: expected "Clean" | "LowRisk" | "Suspicious" | "Malicious", got string',
    ]);
    expect(validate(ScanReport, { ...report, reclaimable_bytes: null }).length).toBeGreaterThan(1);
  });
});
