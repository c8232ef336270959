// The bridge kuv-desktop puts on every page of its own origin before any page script runs.
// Pages import nothing: they use `window.__KUV__`, typed here.

/** The commands of the command surface and their arguments (camelCase keys). */
export interface KuvCommandArgs {
  kuv_scan: { targetDir?: string | null; includeKept?: boolean | null; includeTargets?: boolean | null };
  kuv_sweep: {
    targetDir?: string | null;
    paths?: string[] | null;
    processes?: { pid: number; startTicks: number }[] | null;
    outcomes?: boolean | null;
  };
  close_popout: Record<string, never>;
  open_dashboard: Record<string, never>;
  kuv_chill_procs: { processes?: { pid: number; startTicks: number }[]; outcomes?: boolean };
  kuv_trim_memory: Record<string, never>;
  kuv_sweep_sludge: { targetDir?: string | null; paths?: string[] | null; outcomes?: boolean | null };
  kuv_thaw_process: { pid: number };
  kuv_get_gui_apps: Record<string, never>;
  kuv_activate_app: { pid: number };
  kuv_chill_process: {
    pid: number;
    freezeOnly: boolean;
    processes?: { pid: number; startTicks: number }[] | null;
  };
  kuv_measure_sludge: { targetDir?: string | null; includeKept?: boolean | null };
  kuv_quarantine_list: Record<string, never>;
  kuv_inspect_process: { pid: number };
  kuv_get_memory_stats: Record<string, never>;
  kuv_quarantine_caches: { paths: string[]; outcomes?: boolean | null };
  kuv_quarantine_restore: { id: string; to?: string | null; details?: boolean | null };
  kuv_quarantine_security: { paths?: string[] | null; outcomes?: boolean | null };
  kuv_get_quarantine_path: Record<string, never>;
  kuv_get_active_processes: { includeTargets?: boolean };
  kuv_quarantine_purge: { ids: string[] };
  kuv_vault_status: Record<string, never>;
  kuv_vault_recover: Record<string, never>;
  kuv_get_system_memory: Record<string, never>;
  kuv_process_tree: { pid: number };
  kuv_security_plan: { paths?: string[] | null };
}

export type KuvCommand = keyof KuvCommandArgs;

/** What a long command (scan, sweep, sludge, batch moves) is doing; counts only grow. */
export interface KuvProgress {
  stage: 'starting' | 'processes' | 'launch agents' | 'walking' | 'sizing' | 'git' | 'moving';
  /** The folder walked, repository asked or item moved; may be empty. */
  where: string;
  folders: number;
  artifacts: number;
  bytes: number;
  moved: number;
}

export interface KuvInvokeOptions {
  /** Called a few times a second while the command runs, never after it settled. */
  onProgress?: (progress: KuvProgress) => void;
  /** Aborting cancels the command: it rejects with its "Operation cancelled." text. */
  signal?: AbortSignal;
}

/**
 * Calls the shell answers itself, over the same `invoke`: `shell_check_folder` replies
 * `{ path, error }` (the folder with "~" expanded, relative to home; `error` is "No such folder:
 * …", "Not a folder: …", "Cannot read folder: …" or null); `shell_pick_folder` opens the desktop's
 * folder dialog and replies the chosen folder or null. `shell_login_start` replies KUV's XDG login
 * entry as `{ starts_at_login, entry, enabled, program }`; `shell_set_login_start` writes
 * (enabled: true) or removes it for this very kuv-desktop and replies the same record.
 */
export interface KuvShellCallArgs {
  shell_check_folder: { path: string };
  shell_pick_folder: { start?: string };
  shell_login_start: Record<string, never>;
  shell_set_login_start: { enabled: boolean };
}

export interface KuvBridge {
  /** Which window the page is in. */
  readonly window: 'main' | 'popout';
  /**
   * Runs a command. Resolves with its JSON reply; rejects with the error string itself (a plain
   * string, never an Error). Replies arrive in any order; each call settles exactly once unless
   * the page goes away first.
   */
  invoke<C extends KuvCommand>(
    cmd: C,
    args?: KuvCommandArgs[C],
    options?: KuvInvokeOptions,
  ): Promise<unknown>;
  invoke<C extends keyof KuvShellCallArgs>(cmd: C, args?: KuvShellCallArgs[C]): Promise<unknown>;
  /** The app's version ("0.1.0"), the CMake project's. */
  readonly version: string;
}

declare global {
  interface Window {
    readonly __KUV__?: KuvBridge;
  }
}
