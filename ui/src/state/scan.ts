import { errorText, isCancelled, type KuvClient, type Progress, type SweepChoice } from '../api/client';
import type { ScanReport, SweepReport } from '../api/records';
import { type Shell, appShell } from '../lib/shell';
import { announce } from '../lib/announce';
import { formatBytes } from '../lib/format';
import { Store } from '../lib/store';

export interface ScanState {
  report: ScanReport | null;
  /** The folder the shown report was made for; null for the default project roots. */
  reportTarget: string | null;
  finishedAt: number | null;
  /** Start of the oldest scan still waiting for its reply. */
  startedAt: number | null;
  inflight: number;
  error: string | null;
  /** A refusal that did not end the running scan, such as the busy reply to a second click. */
  notice: string | null;
  /** Set when something was moved or terminated since the report was made. */
  stale: boolean;
  /** What the running scan is doing, once it said. */
  progress: Progress | null;
  sweeping: boolean;
  sweepProgress: Progress | null;
  sweepReport: SweepReport | null;
  sweepError: string | null;
}

const INITIAL: ScanState = {
  report: null,
  reportTarget: null,
  finishedAt: null,
  startedAt: null,
  inflight: 0,
  error: null,
  notice: null,
  stale: false,
  progress: null,
  sweeping: false,
  sweepProgress: null,
  sweepReport: null,
  sweepError: null,
};

function blankToNull(dir: string | null | undefined): string | null {
  return dir && dir.trim() !== '' ? dir : null;
}

export const SCAN_CANCELLED_TEXT = 'Scan cancelled.';

/**
 * The scan and sweep of one page. The shell keeps the last scan for both windows: whichever
 * page scanned, each shows the same report, with the rows that are gone since dropped.
 */
export class ScanController {
  readonly store = new Store<ScanState>({ ...INITIAL });
  private scanAbort: AbortController | null = null;
  private sweepAbort: AbortController | null = null;

  constructor(
    private readonly client: KuvClient,
    private readonly now: () => number = Date.now,
    shell: Shell = appShell,
  ) {
    const follow = () => {
      const last = shell.scan.get().last;
      if (!last) return;
      this.store.set({
        report: last.report,
        reportTarget: last.targetDir,
        finishedAt: last.finishedAt,
        stale: last.changed,
      });
    };
    follow();
    shell.scan.subscribe(follow);
  }

  get running(): boolean {
    return this.store.get().inflight > 0;
  }

  /**
   * Starts a scan even while one runs: the backend refuses the second with its busy text, which
   * is shown as a notice while the first goes on.
   */
  async scan(targetDir?: string | null): Promise<void> {
    const target = blankToNull(targetDir);
    const first = this.store.get().inflight === 0;
    this.store.set((s) => ({
      inflight: s.inflight + 1,
      startedAt: s.inflight === 0 ? this.now() : s.startedAt,
      error: s.inflight === 0 ? null : s.error,
      notice: null,
      progress: s.inflight === 0 ? null : s.progress,
    }));
    // Only the scan that runs is tracked; a second click only hears the busy reply.
    const abort = first ? new AbortController() : null;
    if (abort) this.scanAbort = abort;
    try {
      const report = await this.client.scan(
        target,
        abort ? { signal: abort.signal, onProgress: (progress) => this.store.set({ progress }) } : undefined,
      );
      const finishedAt = this.now();
      announce(`Scan done: ${formatBytes(report.reclaimable_bytes)} reclaimable.`);
      this.store.set({
        report,
        reportTarget: target,
        finishedAt,
        stale: false,
        sweepReport: null,
        sweepError: null,
      });
    } catch (error) {
      const text = errorText(error);
      if (isCancelled(text)) this.store.set({ notice: SCAN_CANCELLED_TEXT });
      else this.store.set((s) => (s.inflight > 1 ? { notice: text } : { error: text }));
    } finally {
      if (abort && this.scanAbort === abort) this.scanAbort = null;
      this.store.set((s) => ({
        inflight: s.inflight - 1,
        startedAt: s.inflight - 1 === 0 ? null : s.startedAt,
        progress: abort ? null : s.progress,
      }));
    }
  }

  /** Stops the running scan; it settles with the "Scan cancelled." notice. */
  cancelScan(): void {
    this.scanAbort?.abort();
  }

  /** Stops the running sweep after the item it is moving; what moved stays in the vault. */
  cancelSweep(): void {
    this.sweepAbort?.abort();
  }

  /**
   * Sweeps the same place the shown report scanned; with `paths`, only those artefact folders
   * and job files move, and only the zombies the report showed are asked to close.
   */
  async sweep(paths?: string[]): Promise<void> {
    if (this.store.get().sweeping) return;
    this.store.set({ sweeping: true, sweepError: null, sweepReport: null, sweepProgress: null });
    const abort = new AbortController();
    this.sweepAbort = abort;
    try {
      const shown = this.store.get().report;
      const sweepReport = await this.client.sweep(this.store.get().reportTarget, shownChoice(shown, paths), {
        signal: abort.signal,
        onProgress: (sweepProgress) => this.store.set({ sweepProgress }),
      });
      this.store.set({ sweepReport, stale: true });
    } catch (error) {
      const text = errorText(error);
      // A cancelled sweep may have moved some items already, and its text says how many.
      if (isCancelled(text)) this.store.set({ notice: text, stale: true });
      else this.store.set({ sweepError: text });
    } finally {
      this.sweepAbort = null;
      this.store.set({ sweeping: false, sweepProgress: null });
    }
  }

  markStale(): void {
    if (this.store.get().report) this.store.set({ stale: true });
  }

  dismissNotice(): void {
    this.store.set({ notice: null });
  }
}

/**
 * What the person saw in `report` and chose: the chosen `paths`, and every zombie the report
 * listed with its start time. Without a report nothing was shown and the sweep takes its batch.
 */
export function shownChoice(report: ScanReport | null, paths?: string[]): SweepChoice {
  if (!report) return paths ? { paths } : {};
  const targets = report.zombie_targets ?? [];
  const processes = report.zombie_items.flatMap((item, i) => {
    const target = targets[i];
    return target && target.pid === item.pid ? [{ pid: item.pid, startTicks: target.start_ticks, name: item.name }] : [];
  });
  return { ...(paths ? { paths } : {}), processes };
}
