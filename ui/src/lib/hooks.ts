import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../api/client';

export interface ActionState<T> {
  busy: boolean;
  error: string | null;
  result: T | undefined;
}

/**
 * One backend call started by a person: its reply or its error text, and whether it is still
 * running. A click while it runs is ignored rather than queued.
 */
export function useAction<A extends unknown[], T>(fn: (...args: A) => Promise<T>) {
  const [state, setState] = useState<ActionState<T>>({ busy: false, error: null, result: undefined });
  const busy = useRef(false);
  const fnRef = useRef(fn);
  fnRef.current = fn;
  const run = useCallback(async (...args: A): Promise<T | undefined> => {
    if (busy.current) return undefined;
    busy.current = true;
    setState((s) => ({ ...s, busy: true, error: null }));
    try {
      const result = await fnRef.current(...args);
      setState({ busy: false, error: null, result });
      return result;
    } catch (error) {
      setState((s) => ({ ...s, busy: false, error: errorText(error) }));
      return undefined;
    } finally {
      busy.current = false;
    }
  }, []);
  const reset = useCallback(() => setState({ busy: false, error: null, result: undefined }), []);
  return { ...state, run, reset };
}

/** Milliseconds since `startedAt`, redrawn every second while it is set. */
export function useElapsed(startedAt: number | null, now: () => number = Date.now): number {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (startedAt === null) return undefined;
    const timer = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [startedAt]);
  return startedAt === null ? 0 : Math.max(0, now() - startedAt);
}
