import { errorText, type KuvClient } from '../api/client';
import type { ActiveProcess } from '../api/records';
import { Poller, type Visibility } from '../lib/poller';
import { type Shell, appShell } from '../lib/shell';
import { Store } from '../lib/store';
import { type History, cpuHistory } from './history';

export const PROCESS_REFRESH_MS = 3000;

export interface ProcessesState {
  rows: ActiveProcess[] | null;
  error: string | null;
  updatedAt: number | null;
}

/** The live process list: polled while its view is shown and the window visible, and refreshed
 * when a command changed the processes. */
export class ProcessesController {
  readonly store = new Store<ProcessesState>({ rows: null, error: null, updatedAt: null });
  private readonly poller: Poller;

  constructor(
    private readonly client: KuvClient,
    visibility: Visibility = appShell.visibility,
    intervalMs = PROCESS_REFRESH_MS,
    private readonly now: () => number = Date.now,
    shell: Shell = appShell,
    private readonly history: History = cpuHistory,
  ) {
    this.poller = new Poller(() => this.refresh(), intervalMs, visibility);
    shell.onChange((topics) => {
      if (topics.includes('processes')) this.poller.refreshNow();
    });
  }

  async refresh(): Promise<void> {
    try {
      const rows = await this.client.getActiveProcesses();
      const at = this.now();
      this.store.set({ rows, error: null, updatedAt: at });
      const values: Record<string, number> = { total: 0 };
      for (const p of rows) {
        const cpu = p.cpu_percent ?? 0;
        values[String(p.pid)] = cpu;
        values['total'] = (values['total'] ?? 0) + cpu;
      }
      this.history.add(at, values);
    } catch (error) {
      // Keep the last rows on screen: one failed refresh should not blank the table.
      this.store.set({ error: errorText(error) });
    }
  }

  setActive(active: boolean): void {
    if (active) this.poller.start();
    else this.poller.stop();
  }

  refreshNow(): void {
    this.poller.refreshNow();
  }
}

export interface TreeNode {
  pid: number;
  name: string | null;
  children: TreeNode[];
}

/**
 * Nests the inspected process's descendants. The backend gives them as a flat list; parents come
 * from the live process list where it has them, and a descendant whose parent is unknown hangs
 * directly below the root.
 */
export function descendantTree(
  rootPid: number,
  rootName: string,
  childPids: readonly number[],
  known: readonly ActiveProcess[],
): TreeNode {
  const byPid = new Map(known.map((p) => [p.pid, p]));
  const nodes = new Map<number, TreeNode>();
  const root: TreeNode = { pid: rootPid, name: rootName, children: [] };
  nodes.set(rootPid, root);
  for (const pid of childPids) {
    if (!nodes.has(pid)) nodes.set(pid, { pid, name: byPid.get(pid)?.name ?? null, children: [] });
  }
  const placed = new Set<number>([rootPid]);
  for (const pid of childPids) {
    if (placed.has(pid)) continue;
    placed.add(pid);
    const node = nodes.get(pid)!;
    const parentPid = byPid.get(pid)?.parent_pid;
    const parent = (parentPid !== null && parentPid !== undefined && nodes.get(parentPid)) || root;
    if (!isAncestor(node, parent)) parent.children.push(node);
    else root.children.push(node);
  }
  return root;
}

function isAncestor(candidate: TreeNode, of: TreeNode): boolean {
  if (candidate === of) return true;
  return candidate.children.some((child) => isAncestor(child, of));
}
