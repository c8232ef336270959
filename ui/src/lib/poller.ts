/** Where the poller learns whether the page is showing; the document by default. */
export interface Visibility {
  visible(): boolean;
  onChange(listener: () => void): () => void;
}

export const documentVisibility: Visibility = {
  visible: () => document.visibilityState !== 'hidden',
  onChange(listener) {
    document.addEventListener('visibilitychange', listener);
    return () => document.removeEventListener('visibilitychange', listener);
  },
};

/**
 * Runs `tick` now and then every `intervalMs` after the previous run has finished, while started
 * and while the page is visible. Waiting for the reply before scheduling the next call means a slow
 * backend is never sent a queue of overlapping refreshes.
 */
export class Poller {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private started = false;
  private unwatch: (() => void) | null = null;

  constructor(
    private readonly tick: () => Promise<unknown>,
    private readonly intervalMs: number,
    private readonly visibility: Visibility = documentVisibility,
  ) {}

  start(): void {
    if (this.started) return;
    this.started = true;
    this.unwatch = this.visibility.onChange(() => this.visibilityChanged());
    if (this.visibility.visible()) void this.run();
  }

  stop(): void {
    this.started = false;
    this.unwatch?.();
    this.unwatch = null;
    this.clearTimer();
  }

  /** Refresh at once (for example after an action changed what the view shows); while hidden,
   * the refresh waits for the page to be shown again. */
  refreshNow(): void {
    if (!this.started || !this.visibility.visible()) return;
    this.clearTimer();
    void this.run();
  }

  private visibilityChanged(): void {
    if (!this.started) return;
    if (this.visibility.visible()) this.refreshNow();
    else this.clearTimer();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      await this.tick();
    } catch {
      // The tick reports its own errors to its view; polling goes on.
    } finally {
      this.running = false;
    }
    if (this.started && this.visibility.visible() && this.timer === null) {
      this.timer = setTimeout(() => {
        this.timer = null;
        void this.run();
      }, this.intervalMs);
    }
  }
}
