// The arguments of every command, as `kuv commands --json` describes them: the contract test
// against the real binary fails on any difference. The client's calls are typed from this table.
import type { CommandName } from './records';

/** One argument's type, by the backend's own words for it. */
export interface Arg<T, Required extends boolean> {
  readonly type: string;
  readonly required: Required;
  /** Carries the value's type only; never set at run time. */
  readonly _type?: T;
}

function arg<T, R extends boolean>(type: string, required: R): Arg<T, R> {
  return { type, required };
}

/** A process as it was shown: its start time tells a reused pid apart. */
export interface ProcessShown {
  pid: number;
  startTicks: number;
}

const optionalString = arg<string, false>('optional string', false);
const string = arg<string, true>('string', true);
const pid = arg<number, true>('pid', true);
const boolean = arg<boolean, true>('boolean', true);
const optionalBoolean = arg<boolean, false>('optional boolean', false);
const stringArray = arg<string[], true>('string array', true);
const optionalStringArray = arg<string[], false>('optional string array', false);
const optionalProcessList = arg<ProcessShown[], false>('optional process list', false);

type AnyArg = Arg<unknown, boolean>;

/** Each command's argument keys, in the backend's order, with their types. */
export const COMMAND_ARGS = {
  kuv_scan: { targetDir: optionalString, includeKept: optionalBoolean, includeTargets: optionalBoolean },
  kuv_sweep: {
    targetDir: optionalString,
    paths: optionalStringArray,
    processes: optionalProcessList,
    outcomes: optionalBoolean,
  },
  close_popout: {},
  open_dashboard: { view: optionalString },
  kuv_chill_procs: { processes: optionalProcessList, outcomes: optionalBoolean },
  kuv_trim_memory: {},
  kuv_sweep_sludge: { targetDir: optionalString, paths: optionalStringArray, outcomes: optionalBoolean },
  kuv_thaw_process: { pid },
  kuv_get_gui_apps: {},
  kuv_activate_app: { pid },
  kuv_chill_process: { pid, freezeOnly: boolean, processes: optionalProcessList },
  kuv_measure_sludge: { targetDir: optionalString, includeKept: optionalBoolean },
  kuv_quarantine_list: {},
  kuv_inspect_process: { pid },
  kuv_get_memory_stats: {},
  kuv_quarantine_caches: { paths: stringArray, outcomes: optionalBoolean },
  kuv_quarantine_restore: { id: string, to: optionalString, details: optionalBoolean },
  kuv_quarantine_security: { paths: optionalStringArray, outcomes: optionalBoolean },
  kuv_get_quarantine_path: {},
  kuv_get_active_processes: { includeTargets: optionalBoolean, includeAll: optionalBoolean },
  kuv_quarantine_purge: { ids: stringArray },
  kuv_vault_status: {},
  kuv_vault_recover: {},
  kuv_get_system_memory: {},
  kuv_process_tree: { pid },
  kuv_security_plan: { paths: optionalStringArray },
} satisfies Record<CommandName, Record<string, AnyArg>>;

type ArgsTable<C extends CommandName> = (typeof COMMAND_ARGS)[C];
type ValueOf<A> = A extends Arg<infer T, boolean> ? T : never;

/** The argument object of command `C`: required keys as they are, optional ones may be null. */
export type CommandArgs<C extends CommandName> = {
  [K in keyof ArgsTable<C> as ArgsTable<C>[K] extends Arg<unknown, true> ? K : never]: ValueOf<
    ArgsTable<C>[K]
  >;
} & {
  [K in keyof ArgsTable<C> as ArgsTable<C>[K] extends Arg<unknown, true> ? never : K]?: ValueOf<
    ArgsTable<C>[K]
  > | null;
};
