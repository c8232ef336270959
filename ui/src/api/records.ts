// The records the backend replies with, in their documented key order. Types are inferred from
// these schemas so that the contract test against the real `kuv` binary covers them as well.
import {
  arr,
  bool,
  float,
  type Infer,
  named,
  nul,
  nullable,
  oneOf,
  record,
  type Schema,
  str,
  tuple,
  u32,
  u64,
} from './schema';

const SLUDGE_ITEM_FIELDS = {
  path: str,
  pattern_type: str,
  size_bytes: u64,
  size_mb: float,
  rationale: str,
};
export const SludgeItem = record('SludgeItem', SLUDGE_ITEM_FIELDS);
export type SludgeItem = Infer<typeof SludgeItem>;

/** An artefact folder judged worth keeping, with why in a few words ("dirty worktree"). */
export const KeptSludgeItem = record('KeptSludgeItem', { ...SLUDGE_ITEM_FIELDS, reason: str });
export type KeptSludgeItem = Infer<typeof KeptSludgeItem>;

export const ZombieItem = record('ZombieItem', {
  pid: u32,
  name: str,
  cpu_percent: float,
  memory_mb: float,
  rationale: str,
});
export type ZombieItem = Infer<typeof ZombieItem>;

export const THREAT_LEVELS = ['Clean', 'LowRisk', 'Suspicious', 'Malicious'] as const;

export const SecurityItem = record('SecurityItem', {
  label: str,
  plist_path: str,
  threat_level: oneOf(...THREAT_LEVELS),
  rationale: str,
});
export type SecurityItem = Infer<typeof SecurityItem>;

/** A zombie as the scan found it: with the pid, its start time names this one process. */
export const ZombieTarget = record('ZombieTarget', { pid: u32, start_ticks: u64 });
export type ZombieTarget = Infer<typeof ZombieTarget>;

export const ScanReport = record('ScanReport', {
  reclaimable_bytes: u64,
  reclaimable_gb: float,
  zombie_procs_count: u64,
  suspicious_launch_count: u64,
  sludge_items: arr(SludgeItem),
  zombie_items: arr(ZombieItem),
  security_items: arr(SecurityItem),
  kept_sludge_items: arr(KeptSludgeItem),
  sludge_outside_git: arr(str),
  /** One per zombie item, in the same order: a sweep passes back those it showed. */
  zombie_targets: arr(ZombieTarget),
});
export type ScanReport = Infer<typeof ScanReport>;

export const SweepReport = record('SweepReport', {
  bytes_freed: u64,
  gb_freed: float,
  procs_killed: u64,
  items_quarantined: u64,
});
export type SweepReport = Infer<typeof SweepReport>;

export const PROCESS_CATEGORIES = ['zombie', 'dev_tool', 'memory_heavy', 'system'] as const;
export type ProcessCategory = (typeof PROCESS_CATEGORIES)[number];

export const ActiveProcess = record('ActiveProcess', {
  pid: u32,
  name: str,
  cpu_percent: float,
  memory_mb: float,
  parent_pid: nullable(u32),
  parent_name: nullable(str),
  child_count: u64,
  is_zombie: bool,
  category: oneOf(...PROCESS_CATEGORIES),
  caches_detected: u64,
  /** Asked with `includeTargets`: with the pid, names the process as listed. */
  start_ticks: u64,
});
export type ActiveProcess = Infer<typeof ActiveProcess>;

export const MemoryStats = record('MemoryStats', {
  used_gb: float,
  free_gb: float,
  app_resident_mb: float,
  pressure_level: oneOf('Normal', 'Warning'),
  top_consumers: arr(ZombieItem),
});
export type MemoryStats = Infer<typeof MemoryStats>;

/** The machine's own memory in bytes, as the operating system counts it; used = total - available. */
export const SystemMemory = record('SystemMemory', {
  total_bytes: u64,
  available_bytes: u64,
  used_bytes: u64,
  swap_total_bytes: u64,
  swap_used_bytes: u64,
});
export type SystemMemory = Infer<typeof SystemMemory>;

export const AssociatedCache = record('AssociatedCache', {
  path: str,
  label: str,
  size_bytes: u64,
  size_mb: float,
  exists: bool,
});
export type AssociatedCache = Infer<typeof AssociatedCache>;

export const ProcessInspection = record('ProcessInspection', {
  pid: u32,
  name: str,
  exe_path: nullable(str),
  cwd: nullable(str),
  cmd_preview: str,
  cpu_percent: float,
  memory_mb: float,
  run_time_secs: u64,
  parent_pid: nullable(u32),
  parent_name: nullable(str),
  child_pids: arr(u32),
  child_count: u64,
  total_tree_memory_mb: float,
  associated_caches: arr(AssociatedCache),
  total_cache_bytes: u64,
  total_cache_mb: float,
  recommendations: arr(str),
});
export type ProcessInspection = Infer<typeof ProcessInspection>;

export const GuiApp = record('GuiApp', {
  pid: u32,
  name: str,
  display_name: str,
  exe_path: nullable(str),
  memory_mb: float,
  cpu_percent: float,
});
export type GuiApp = Infer<typeof GuiApp>;

/** The measurement as the pages ask for it: with `includeKept`, so "kept" follows "items". */
export const MeasureReport = record('MeasureReport', {
  total_dirs_measured: u64,
  total_bytes_measured: u64,
  total_gb_measured: float,
  items: arr(SludgeItem),
  kept: arr(KeptSludgeItem),
  outside_git: arr(str),
});
export type MeasureReport = Infer<typeof MeasureReport>;

export const QuarantineEntry = record('QuarantineEntry', {
  id: str,
  original_path: str,
  quarantine_path: str,
  timestamp: str,
  size_bytes: u64,
  item_type: str,
});
export type QuarantineEntry = Infer<typeof QuarantineEntry>;

/** `kuv_sweep_sludge`: bytes reclaimed, GB reclaimed, folders moved. */
export const SludgeSweepResult = named('SludgeSweepResult', tuple(u64, float, u64));
export type SludgeSweepResult = Infer<typeof SludgeSweepResult>;

/** `kuv_quarantine_caches`: bytes moved, MB moved, items moved. */
export const CacheQuarantineResult = named('CacheQuarantineResult', tuple(u64, float, u64));
export type CacheQuarantineResult = Infer<typeof CacheQuarantineResult>;

/** `kuv_quarantine_purge`: the ids deleted for good, the bytes the disk got back, the failures. */
export const PurgeResult = record('PurgeResult', {
  purged: arr(str),
  bytes_freed: u64,
  failed: arr(record('PurgeFailure', { id: str, error: str })),
});
export type PurgeResult = Infer<typeof PurgeResult>;

/** `kuv_vault_status`: the vault's folder, size and health. */
export const VaultStatus = record('VaultStatus', {
  path: str,
  items: u64,
  size_bytes: u64,
  manifest: oneOf('ok', 'missing', 'unreadable'),
  problem: nullable(str),
  set_aside: arr(str),
  unlisted: u64,
});
export type VaultStatus = Infer<typeof VaultStatus>;

/** `kuv_vault_recover`: items listed again, items without a record, where a manifest went. */
export const RecoverResult = record('RecoverResult', {
  relisted: u64,
  unknown: u64,
  set_aside: nullable(str),
});
export type RecoverResult = Infer<typeof RecoverResult>;

/** One process of the tree a stop or pause would reach. */
export const ProcessTreeNode = record('ProcessTreeNode', {
  pid: u32,
  name: str,
  parent_pid: nullable(u32),
  start_ticks: u64,
});
/** The tree of one process, and why it must not be touched when it holds KUV itself. */
export const ProcessTree = record('ProcessTree', {
  tree: arr(ProcessTreeNode),
  holds_caller: nullable(str),
});
export type ProcessTree = Infer<typeof ProcessTree>;

/** The stages a long command (scan, sweep, sludge, batch moves) goes through, in order. */
export const STAGES = ['starting', 'processes', 'launch agents', 'walking', 'sizing', 'git', 'moving'] as const;

/** What a long command is doing, a few times a second while it runs; counts only grow. */
export const Progress = record('Progress', {
  stage: oneOf(...STAGES),
  /** The folder walked, repository asked or item moved; may be empty. */
  where: str,
  folders: u64,
  artifacts: u64,
  bytes: u64,
  moved: u64,
});
export type Progress = Infer<typeof Progress>;

/** One flagged job as `kuv_security_plan` describes its quarantine beforehand. */
export const SecurityPlanJob = record('SecurityPlanJob', {
  plist_path: str,
  unit: nullable(str),
  links: u64,
  folders: u64,
  running: nullable(bool),
  /** A job file in a system folder stays; this file in the person's own folder turns it off. */
  override: nullable(str),
});
/** `kuv_security_plan`: whether a user service manager answers, and what moves with each job. */
export const SecurityPlan = record('SecurityPlan', {
  manager: bool,
  jobs: arr(SecurityPlanJob),
});
export type SecurityPlan = Infer<typeof SecurityPlan>;

/** `kuv_quarantine_restore` with `details`: where the item went, and its unit's state before. */
export const RestoreDetails = record('RestoreDetails', {
  restored: str,
  unit: nullable(str),
  was_running: nullable(bool),
  reloaded: bool,
  start_command: nullable(str),
  /** The override that was taken away, for an entry that had been turned off for the person. */
  override: nullable(str),
});
export type RestoreDetails = Infer<typeof RestoreDetails>;

/** The reply of every command. */
export const REPLIES = {
  kuv_scan: ScanReport,
  kuv_sweep: SweepReport,
  close_popout: nul,
  open_dashboard: nul,
  kuv_chill_procs: u64,
  kuv_trim_memory: str,
  kuv_sweep_sludge: SludgeSweepResult,
  kuv_thaw_process: u64,
  kuv_get_gui_apps: arr(GuiApp),
  kuv_activate_app: nul,
  kuv_chill_process: u64,
  kuv_measure_sludge: MeasureReport,
  kuv_quarantine_list: arr(QuarantineEntry),
  kuv_inspect_process: ProcessInspection,
  kuv_get_memory_stats: MemoryStats,
  kuv_quarantine_caches: CacheQuarantineResult,
  kuv_quarantine_restore: str,
  kuv_quarantine_security: u64,
  kuv_get_quarantine_path: str,
  kuv_get_active_processes: arr(ActiveProcess),
  kuv_quarantine_purge: PurgeResult,
  kuv_vault_status: VaultStatus,
  kuv_vault_recover: RecoverResult,
  kuv_get_system_memory: SystemMemory,
  kuv_process_tree: ProcessTree,
  kuv_security_plan: SecurityPlan,
} satisfies Record<string, Schema<unknown>>;

export type CommandName = keyof typeof REPLIES;
export type Reply<C extends CommandName> = Infer<(typeof REPLIES)[C]>;
export const COMMAND_NAMES = Object.keys(REPLIES) as CommandName[];
