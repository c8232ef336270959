import { Store } from '../lib/store';

/** One moment of a history: named figures (a process, "machine", …) at a time in ms. */
export interface Sample {
  t: number;
  values: Record<string, number>;
}

export const HISTORY_WINDOW_MS = 10 * 60 * 1000;

/**
 * Figures seen over the last minutes while the app runs, kept in memory only. It records what the
 * views fetch anyway (nothing polls for it), so gaps mean the view was not shown.
 */
export class History {
  readonly store = new Store<{ samples: Sample[] }>({ samples: [] });

  constructor(private readonly windowMs = HISTORY_WINDOW_MS) {}

  add(t: number, values: Record<string, number>): void {
    this.store.set((s) => ({
      samples: [...s.samples.filter((x) => x.t > t - this.windowMs && x.t < t), { t, values }],
    }));
  }
}

/** Machine memory in use (bytes); fed by the Memory view and the popout. */
export const memoryHistory = new History();
/** CPU % per process ("pid name") and the listed total; fed by the process list. */
export const cpuHistory = new History();
