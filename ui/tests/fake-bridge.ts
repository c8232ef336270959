import type { InvokeOptions, KuvBridge, WindowLabel } from '../src/api/client';

export interface Call {
  cmd: string;
  args: unknown;
}

type Handler = (args: Record<string, unknown>, options?: InvokeOptions) => unknown;

/**
 * The same interface the desktop shell injects, answering from a table of handlers. A handler
 * that throws a string makes the call reject with that string, as the backend does.
 */
export function fakeBridge(handlers: Record<string, Handler>, window: WindowLabel = 'main') {
  const calls: Call[] = [];
  const bridge: KuvBridge = {
    window,
    async invoke(cmd, args = {}, options) {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      if (!handler) throw `command ${cmd} not found`;
      return handler(args as Record<string, unknown>, options);
    },
  };
  return { bridge, calls, count: (cmd: string) => calls.filter((c) => c.cmd === cmd).length };
}

/** A promise whose settling the test controls. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
