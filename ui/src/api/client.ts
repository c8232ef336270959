// Typed access to the backend's commands over the bridge the desktop shell injects.
import type { CommandArgs } from './commands';
import type {
  ActiveProcess,
  CacheQuarantineResult,
  CommandName,
  GuiApp,
  MeasureReport,
  MemoryStats,
  ProcessInspection,
  Progress,
  PurgeResult,
  QuarantineEntry,
  ProcessTree,
  RecoverResult,
  RestoreDetails,
  Reply,
  ScanReport,
  SecurityPlan,
  SludgeSweepResult,
  SweepReport,
  VaultStatus,
  SystemMemory,
} from './records';

export type WindowLabel = 'main' | 'popout';

export type { Progress };

export interface InvokeOptions {
  /** Called a few times a second while the command runs, never after it settled. */
  onProgress?: (progress: Progress) => void;
  /** Aborting cancels the command: it then rejects with its "Operation cancelled." text. */
  signal?: AbortSignal;
}

/** The rejection of every command stopped by a cancel starts with this text. */
export const CANCELLED_TEXT = 'Operation cancelled.';

export function isCancelled(text: string | null): boolean {
  return text !== null && text.startsWith(CANCELLED_TEXT);
}

/** What the desktop shell puts on `window.__KUV__` before any page script runs. */
export interface KuvBridge {
  readonly window: WindowLabel;
  /** Resolves with the command's JSON reply; rejects with the backend's error text. */
  invoke(cmd: string, args?: object, options?: InvokeOptions): Promise<unknown>;
  /** The app's version, from the shell. */
  readonly version?: string;
}

/** KUV's XDG login entry as the shell reports it. */
export interface LoginStartState {
  starts_at_login: boolean;
  entry: string;
  enabled: boolean;
  program: string | null;
}

/** What the tray's watch alerts about, as the shell keeps it in the desktop's profile. */
export interface WatchSettingsState {
  login_jobs: boolean;
  runaways: boolean;
  /** Minutes in a row a process is judged a runaway before the alert, 1–1440. */
  runaway_minutes: number;
  weekly_sludge: boolean;
  /** The weekly word comes when reclaimable sludge exceeds this many GiB, 0.1–100000. */
  sludge_threshold_gib: number;
}

declare global {
  interface Window {
    __KUV__?: KuvBridge;
  }
}

/** A rejected command. `message` is the backend's own text, to be shown as it stands. */
export class CommandError extends Error {
  override readonly name = 'CommandError';
  constructor(
    readonly command: string,
    text: string,
  ) {
    super(text);
  }
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export interface KuvClient {
  readonly window: WindowLabel;
  scan(targetDir?: string | null, options?: InvokeOptions): Promise<ScanReport>;
  /**
   * With `chosen`, only what the person was shown and confirmed: the artefact folders and job
   * files in `paths`, the zombies in `processes`. What no longer qualifies stays and is reported
   * to the not-moved listeners.
   */
  sweep(targetDir?: string | null, chosen?: SweepChoice, options?: InvokeOptions): Promise<SweepReport>;
  closePopout(): Promise<null>;
  /** Shows the Control Deck, at `view` when given. */
  openDashboard(view?: string): Promise<null>;
  /** Asks the zombies shown to close: only those still zombies with the same start time. */
  chillProcs(shown: ShownProcess[]): Promise<number>;
  trimMemory(): Promise<string>;
  /** `paths`: only the chosen folders move, each if still judged reclaimable. */
  sweepSludge(
    targetDir?: string | null,
    paths?: string[],
    options?: InvokeOptions,
  ): Promise<SludgeSweepResult>;
  thawProcess(pid: number): Promise<number>;
  getGuiApps(): Promise<GuiApp[]>;
  activateApp(pid: number): Promise<null>;
  chillProcess(pid: number, freezeOnly: boolean): Promise<number>;
  /** With the folders judged worth keeping, each with its reason. */
  measureSludge(targetDir?: string | null, options?: InvokeOptions): Promise<MeasureReport>;
  quarantineList(): Promise<QuarantineEntry[]>;
  inspectProcess(pid: number): Promise<ProcessInspection>;
  getMemoryStats(): Promise<MemoryStats>;
  quarantineCaches(paths: string[]): Promise<CacheQuarantineResult>;
  /** Back to where it came from, or into `toFolder` under its own name. */
  quarantineRestore(id: string, toFolder?: string | null): Promise<string>;
  /** The same, answering also what the item's unit was doing before it was moved. */
  quarantineRestoreDetails(id: string, toFolder?: string | null): Promise<RestoreDetails>;
  /** What a quarantine of the flagged jobs (`paths`: the chosen ones) will do, beforehand. */
  securityPlan(paths?: string[]): Promise<SecurityPlan>;
  /** `paths`: only the chosen job files move, each if still flagged. */
  quarantineSecurity(paths?: string[]): Promise<number>;
  getQuarantinePath(): Promise<string>;
  getActiveProcesses(): Promise<ActiveProcess[]>;
  /** Deletes vault items for good. */
  quarantinePurge(ids: string[]): Promise<PurgeResult>;
  vaultStatus(): Promise<VaultStatus>;
  vaultRecover(): Promise<RecoverResult>;
  getSystemMemory(): Promise<SystemMemory>;
  /** The tree a stop or pause of `pid` would reach. */
  processTree(pid: number): Promise<ProcessTree>;
  /** The shell's look at a typed folder: "~" expanded, and why it cannot be scanned if so. */
  checkFolder(path: string): Promise<FolderCheck>;
  /** The desktop's folder dialog; null when the person cancels. */
  pickFolder(start?: string | null): Promise<string | null>;
  /**
   * Every batch that moves items into the vault (sweep, sludge sweep, caches, job files) tells
   * `listener` which items stayed where they were and why; an empty list when all moved.
   * Returns the function that stops listening.
   */
  onNotMoved(listener: (items: NotMoved[]) => void): () => void;
  /** The "Start KUV at login" setting: KUV's login entry as it is. */
  loginStart(): Promise<LoginStartState>;
  /** Writes (true) or removes (false) the login entry; resolves with the new state. */
  setLoginStart(enabled: boolean): Promise<LoginStartState>;
  /** The tray's watch settings (alerts for login jobs, runaways, the weekly sludge word). */
  watchSettings(): Promise<WatchSettingsState>;
  /** Changes the keys given, applied at once; resolves with all the settings as they now are. */
  setWatchSettings(changes: Partial<WatchSettingsState>): Promise<WatchSettingsState>;
}

/** A process shown to the person: its pid with the start time it had then, and its name. */
export interface ShownProcess {
  pid: number;
  startTicks: number;
  name?: string;
}

/** What a sweep may act on; a part left out means all of its kind. */
export interface SweepChoice {
  paths?: string[];
  processes?: ShownProcess[];
}

/** An item of a batch that stayed where it was, and why. */
export interface NotMoved {
  path: string;
  error: string;
}

/** The batch commands that can say which items stayed, when asked with `outcomes`. */
type BatchName = 'kuv_sweep' | 'kuv_sweep_sludge' | 'kuv_quarantine_caches' | 'kuv_quarantine_security';

function isWrapped(
  value: unknown,
): value is { reply: unknown; not_moved: NotMoved[]; not_asked?: { pid: number; error: string }[] } {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    'reply' in value &&
    Array.isArray((value as { not_moved?: unknown }).not_moved)
  );
}

export interface FolderCheck {
  path: string;
  error: string | null;
}

/** A blank folder means the backend's default project roots; any other text goes as typed. */
function target(targetDir: string | null | undefined): { targetDir?: string } {
  return targetDir && targetDir.trim() !== '' ? { targetDir } : {};
}

/** The shown processes as the sweep takes them: pid and start time. */
function shownProcesses(processes: ShownProcess[] | undefined): {
  processes?: { pid: number; startTicks: number }[];
} {
  return processes ? { processes: processes.map(({ pid, startTicks }) => ({ pid, startTicks })) } : {};
}

/** A choice of rows goes as `paths`; without one the command takes its whole batch. */
function chosen(paths: string[] | undefined): { paths?: string[] } {
  return paths ? { paths } : {};
}

export function createClient(bridge: KuvBridge): KuvClient {
  async function call<C extends CommandName>(
    cmd: C,
    args: CommandArgs<C>,
    options?: InvokeOptions,
  ): Promise<Reply<C>> {
    try {
      // Only long commands pass options, and only then does the bridge track the call.
      return (await (options ? bridge.invoke(cmd, args, options) : bridge.invoke(cmd, args))) as Reply<C>;
    } catch (error) {
      throw new CommandError(cmd, errorText(error));
    }
  }
  const notMovedListeners = new Set<(items: NotMoved[]) => void>();
  // The reply stays the command's own; the items that stayed go to the listeners. A backend
  // that does not know `outcomes` answers with the bare reply, which is taken as it is.
  async function batch<C extends BatchName>(
    cmd: C,
    args: CommandArgs<C>,
    options?: InvokeOptions,
    names: ReadonlyMap<number, string> = new Map(),
  ): Promise<Reply<C>> {
    const answer: unknown = await call<C>(cmd, { ...args, outcomes: true }, options);
    // A shown process the sweep left alone is told like an item that stayed, by pid and name.
    const notMoved = isWrapped(answer)
      ? [
          ...answer.not_moved,
          ...(answer.not_asked ?? []).map(({ pid, error }) => ({
            path: names.has(pid) ? `PID ${pid} (${names.get(pid)})` : `PID ${pid}`,
            error,
          })),
        ]
      : [];
    for (const listener of notMovedListeners) listener(notMoved);
    return (isWrapped(answer) ? answer.reply : answer) as Reply<C>;
  }
  // Calls the shell answers itself (not commands of the backend).
  async function shell<T>(name: string, args: object): Promise<T> {
    try {
      return (await bridge.invoke(name, args)) as T;
    } catch (error) {
      throw new CommandError(name, errorText(error));
    }
  }
  return {
    window: bridge.window,
    scan: (dir, options) =>
      call('kuv_scan', { ...target(dir), includeKept: true, includeTargets: true }, options),
    sweep: (dir, choice, options) =>
      batch(
        'kuv_sweep',
        { ...target(dir), ...chosen(choice?.paths), ...shownProcesses(choice?.processes) },
        options,
        new Map((choice?.processes ?? []).flatMap((p) => (p.name ? [[p.pid, p.name] as const] : []))),
      ),
    closePopout: () => call('close_popout', {}),
    openDashboard: (view?: string) => call('open_dashboard', view ? { view } : {}),
    chillProcs: (shown) => call('kuv_chill_procs', shownProcesses(shown)),
    trimMemory: () => call('kuv_trim_memory', {}),
    sweepSludge: (dir, paths, options) =>
      batch('kuv_sweep_sludge', { ...target(dir), ...chosen(paths) }, options),
    thawProcess: (pid) => call('kuv_thaw_process', { pid }),
    getGuiApps: () => call('kuv_get_gui_apps', {}),
    activateApp: (pid) => call('kuv_activate_app', { pid }),
    chillProcess: (pid, freezeOnly) => call('kuv_chill_process', { pid, freezeOnly }),
    measureSludge: (dir, options) =>
      call('kuv_measure_sludge', { ...target(dir), includeKept: true }, options),
    quarantineList: () => call('kuv_quarantine_list', {}),
    inspectProcess: (pid) => call('kuv_inspect_process', { pid }),
    getMemoryStats: () => call('kuv_get_memory_stats', {}),
    quarantineCaches: (paths) => batch('kuv_quarantine_caches', { paths }),
    quarantineRestore: (id, toFolder) =>
      call('kuv_quarantine_restore', toFolder ? { id, to: toFolder } : { id }),
    quarantineRestoreDetails: async (id, toFolder) => {
      const answer: unknown = await call(
        'kuv_quarantine_restore',
        toFolder ? { id, to: toFolder, details: true } : { id, details: true },
      );
      // A backend that does not know `details` answers with the path alone.
      if (typeof answer === 'string') {
        return { restored: answer, unit: null, was_running: null, reloaded: false, start_command: null, override: null };
      }
      return answer as RestoreDetails;
    },
    securityPlan: (paths) => call('kuv_security_plan', chosen(paths)),
    quarantineSecurity: (paths) => batch('kuv_quarantine_security', chosen(paths)),
    getQuarantinePath: () => call('kuv_get_quarantine_path', {}),
    getActiveProcesses: () => call('kuv_get_active_processes', { includeTargets: true }),
    quarantinePurge: (ids) => call('kuv_quarantine_purge', { ids }),
    vaultStatus: () => call('kuv_vault_status', {}),
    vaultRecover: () => call('kuv_vault_recover', {}),
    getSystemMemory: () => call('kuv_get_system_memory', {}),
    processTree: (pid) => call('kuv_process_tree', { pid }),
    onNotMoved: (listener) => {
      notMovedListeners.add(listener);
      return () => {
        notMovedListeners.delete(listener);
      };
    },
    checkFolder: (path) => shell<FolderCheck>('shell_check_folder', { path }),
    pickFolder: (start) => shell<string | null>('shell_pick_folder', start ? { start } : {}),
    loginStart: () => shell<LoginStartState>('shell_login_start', {}),
    setLoginStart: (enabled) => shell<LoginStartState>('shell_set_login_start', { enabled }),
    watchSettings: () => shell<WatchSettingsState>('shell_watch_settings', {}),
    setWatchSettings: (changes) => shell<WatchSettingsState>('shell_set_watch_settings', changes),
  };
}
