// What the desktop shell tells the pages: whether their window is shown, the last scan (the
// same for both windows), what a finished command changed, and the run state of a watched
// process. Views subscribe here instead of asking each other or polling behind a hidden window.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ScanReport } from '../api/records';
import { type Visibility, documentVisibility } from './poller';
import { Store } from './store';

export type Topic = 'vault' | 'processes' | 'agents' | 'sludge';
export type RunState = 'running' | 'paused' | 'gone';
type NavigateListener = (view: string, path: string | null, pid: number | null) => void;

export interface LastScan {
  report: ScanReport;
  /** The folder scanned; null for the default project roots. */
  targetDir: string | null;
  /** Milliseconds since the Unix epoch. */
  finishedAt: number;
  /** Something was moved, restored or closed since the scan; rows that went are dropped. */
  changed: boolean;
}

export type ShellEvent =
  | { type: 'visibility'; visible: boolean }
  | { type: 'scan'; scan: LastScan | null }
  | { type: 'changed'; command: string; topics: Topic[] }
  | { type: 'process'; pid: number; state: RunState }
  | { type: 'navigate'; view: string; path?: string; pid?: number };

/** The part of `window.__KUV__` that carries events; absent outside the desktop shell. */
export interface ShellFeed {
  subscribe?(listener: (event: ShellEvent) => void): () => void;
  watchProcess?(pid: number): void;
}

export class Shell {
  /** The last scan as the shell keeps it; undefined until the shell said. */
  readonly scan = new Store<{ last: LastScan | null | undefined }>({ last: undefined });
  private shown = true;
  private readonly visibilityListeners = new Set<() => void>();
  private readonly changeListeners = new Set<(topics: Topic[], command: string) => void>();
  private readonly processListeners = new Set<(pid: number, state: RunState) => void>();
  private readonly navigateListeners = new Set<NavigateListener>();
  /** A navigation that came before anyone listened (the page still starting): kept for the first. */
  private waitingNavigation: Parameters<NavigateListener> | null = null;

  constructor(
    private readonly feed: ShellFeed | null,
    private readonly page: Visibility = documentVisibility,
  ) {
    feed?.subscribe?.((event) => this.handle(event));
  }

  /** Visible while the shell shows the window (and the document is not hidden). */
  readonly visibility: Visibility = {
    visible: () => this.shown && this.page.visible(),
    onChange: (listener) => {
      this.visibilityListeners.add(listener);
      const unwatchPage = this.page.onChange(listener);
      return () => {
        this.visibilityListeners.delete(listener);
        unwatchPage();
      };
    },
  };

  onChange(listener: (topics: Topic[], command: string) => void): () => void {
    this.changeListeners.add(listener);
    return () => this.changeListeners.delete(listener);
  }

  onProcess(listener: (pid: number, state: RunState) => void): () => void {
    this.processListeners.add(listener);
    return () => this.processListeners.delete(listener);
  }

  /**
   * The shell asks for a view, for the job at `path` there (an alert's Show or Review) or for
   * the process `pid` (a runaway alert).
   */
  onNavigate(listener: NavigateListener): () => void {
    this.navigateListeners.add(listener);
    const waiting = this.waitingNavigation;
    this.waitingNavigation = null;
    if (waiting) listener(...waiting);
    return () => this.navigateListeners.delete(listener);
  }

  /** Asks for the run state of `pid` now and again when it exits. */
  watchProcess(pid: number): void {
    this.feed?.watchProcess?.(pid);
  }

  handle(event: ShellEvent): void {
    switch (event.type) {
      case 'visibility':
        if (this.shown === event.visible) return;
        this.shown = event.visible;
        for (const listener of [...this.visibilityListeners]) listener();
        return;
      case 'scan':
        this.scan.set({ last: event.scan });
        return;
      case 'changed':
        for (const listener of [...this.changeListeners]) listener(event.topics, event.command);
        return;
      case 'process':
        for (const listener of [...this.processListeners]) listener(event.pid, event.state);
        return;
      case 'navigate':
        if (this.navigateListeners.size === 0)
          this.waitingNavigation = [event.view, event.path ?? null, event.pid ?? null];
        for (const listener of [...this.navigateListeners])
          listener(event.view, event.path ?? null, event.pid ?? null);
        return;
    }
  }
}

/** The shell of this page: the desktop's when embedded, otherwise one that never says anything. */
export const appShell = new Shell(
  (globalThis as { window?: { __KUV__?: ShellFeed } }).window?.__KUV__ ?? null,
);

/** Whether the window is shown, as state for a view. */
export function useShown(shell: Shell = appShell): boolean {
  const [shown, setShown] = useState(shell.visibility.visible());
  useEffect(() => shell.visibility.onChange(() => setShown(shell.visibility.visible())), [shell]);
  return shown;
}

/**
 * Calls `refresh` when one of `topics` changed, at once while `active` and the window is shown,
 * otherwise as soon as both hold again: a hidden view never calls the backend.
 */
export function useRefreshOn(
  topics: readonly Topic[],
  active: boolean,
  refresh: () => void,
  shell: Shell = appShell,
): void {
  const shown = useShown(shell);
  const [outdated, setOutdated] = useState(false);
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;
  useEffect(
    () => shell.onChange((changed) => changed.some((t) => topics.includes(t)) && setOutdated(true)),
    [shell, topics.join()],
  );
  useEffect(() => {
    if (!outdated || !active || !shown) return;
    setOutdated(false);
    refreshRef.current();
  }, [outdated, active, shown]);
}
