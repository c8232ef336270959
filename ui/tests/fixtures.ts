import type { ActiveProcess, ProcessInspection, ScanReport } from '../src/api/records';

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

/** What the Inspector reads for `pid`: a busy node with one child. */
export function processInspection(pid: number, more: Partial<ProcessInspection> = {}) {
  return {
    pid,
    name: 'node',
    exe_path: '/usr/bin/node',
    cwd: null,
    cmd_preview: 'node',
    cpu_percent: 88,
    memory_mb: 900,
    run_time_secs: 4000,
    parent_pid: 1,
    parent_name: 'init',
    child_pids: [41],
    child_count: 1,
    total_tree_memory_mb: 950,
    associated_caches: [],
    total_cache_bytes: 0,
    total_cache_mb: 0,
    recommendations: ['Graceful SIGTERM triage with zero permanent deletion guarantee.'],
    ...more,
  } satisfies ProcessInspection;
}
