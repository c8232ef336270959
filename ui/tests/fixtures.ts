import type { ActiveProcess, ScanReport } from '../src/api/records';

export function scanReport(overrides: Partial<ScanReport> = {}): ScanReport {
  return {
    reclaimable_bytes: 419430400,
    reclaimable_gb: 0.39,
    zombie_procs_count: 1,
    suspicious_launch_count: 1,
    sludge_items: [
      {
        path: '/home/u/dev/site/node_modules',
        pattern_type: 'npm_node_modules',
        size_bytes: 419430400,
        size_mb: 400,
        rationale: 'Inactive project.',
      },
    ],
    zombie_items: [
      { pid: 4811, name: 'node', cpu_percent: 96.4, memory_mb: 12.5, rationale: 'Orphaned worker.' },
    ],
    security_items: [
      {
        label: 'com.example.agent',
        plist_path: '/home/u/Library/LaunchAgents/com.example.agent.plist',
        threat_level: 'Suspicious',
        rationale: 'Orphaned launchd entry.',
      },
    ],
    kept_sludge_items: [],
    sludge_outside_git: [],
    zombie_targets: [{ pid: 4811, start_ticks: 918273 }],
    ...overrides,
  };
}

export function activeProcess(pid: number, name: string, more: Partial<ActiveProcess> = {}) {
  return {
    pid,
    name,
    cpu_percent: 1,
    memory_mb: 50,
    parent_pid: 1,
    parent_name: 'init',
    child_count: 0,
    is_zombie: false,
    start_ticks: 1000 + pid,
    category: 'system',
    caches_detected: 0,
    ...more,
  } satisfies ActiveProcess;
}
