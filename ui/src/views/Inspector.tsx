import { useEffect, useRef, useState } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import type { ActiveProcess, ProcessInspection } from '../api/records';
import { PathText } from '../components/PathText';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Badge, Empty, ErrorText, Notice, Size, Spinner } from '../components/bits';
import { exactBytes, formatBytes, formatDuration, formatMb, formatPercent, plural } from '../lib/format';
import { useAction } from '../lib/hooks';
import { type RunState, appShell, useRefreshOn } from '../lib/shell';
import { type TreeNode, descendantTree } from '../state/processes';

function Tree({ node }: { node: TreeNode }) {
  return (
    <li>
      <span class="tree-node">
        {node.name ?? 'process'} <span class="muted">PID {node.pid}</span>
      </span>
      {node.children.length > 0 && (
        <ul>
          {node.children.map((child) => (
            <Tree key={child.pid} node={child} />
          ))}
        </ul>
      )}
    </li>
  );
}

type Pending = 'terminate' | 'caches' | null;

/**
 * A recommendation in the pages' own words. The backend's sentences speak of macOS (APFS) and of
 * signals by name; the person reading them wants what would happen.
 */
export function recommendationText(text: string): string {
  const caches = /^Quarantine (\d+) detected cache file\(s\) into APFS rollback vault \(([\d.]+) MB reclaimable\)\.$/.exec(text);
  if (caches) {
    const n = Number(caches[1]);
    return `Move ${n === 1 ? 'its cache folder' : `its ${n} cache folders`} (${caches[2]} MiB) into the vault, from where ${n === 1 ? 'it' : 'they'} can be restored.`;
  }
  const pause = /^Send gentle pause \(SIGSTOP\) to throttle (\d+) child worker\(s\) without killing state\.$/.exec(text);
  if (pause) {
    const n = Number(pause[1]);
    return `Pause ${n === 1 ? 'its child process' : `its ${n} child processes`} to stop ${n === 1 ? 'its' : 'their'} work for now without losing ${n === 1 ? 'its' : 'their'} state.`;
  }
  if (text === 'Graceful SIGTERM triage with zero permanent deletion guarantee.') {
    return 'Ask it to close: a polite request it can answer by saving its work; nothing is deleted.';
  }
  return text;
}

export function Inspector({
  client,
  pid,
  known,
  onClose,
  onChanged,
  askTerminate = false,
}: {
  client: KuvClient;
  pid: number;
  /** Opened with Delete: ask at once whether to terminate the tree. */
  askTerminate?: boolean;
  known: readonly ActiveProcess[];
  onClose: () => void;
  onChanged: () => void;
}) {
  const heading = useRef<HTMLHeadingElement>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [pending, setPending] = useState<Pending>(null);
  const [outcome, setOutcome] = useState<string | null>(null);
  const [runState, setRunState] = useState<RunState | null>(null);
  const load = useAction(() => client.inspectProcess(pid));
  const gone = runState === 'gone';
  const act = useAction(async (what: 'pause' | 'resume' | 'terminate' | 'caches') => {
    let text: string;
    if (what === 'pause') {
      text = `Paused ${plural(await client.chillProcess(pid, true), 'process', 'processes')}.`;
    } else if (what === 'resume') {
      text = `Resumed ${plural(await client.thawProcess(pid), 'process', 'processes')}.`;
    } else if (what === 'terminate') {
      const n = await client.chillProcess(pid, false);
      text = `Asked ${plural(n, 'process', 'processes')} to close.`;
    } else {
      const [bytes, , count] = await client.quarantineCaches([...selected]);
      text = `Moved ${plural(count, 'cache', 'caches')} (${formatBytes(bytes)}) into the vault.`;
      setSelected(new Set());
    }
    setOutcome(text);
    onChanged();
    return text;
  });

  // The shell reads the process's state when asked and says when it exits: no polling here.
  useEffect(() => {
    setSelected(new Set());
    setOutcome(null);
    setRunState(null);
    void load.run();
    heading.current?.focus();
    const unwatch = appShell.onProcess((changed, state) => changed === pid && setRunState(state));
    appShell.watchProcess(pid);
    return unwatch;
  }, [pid]);
  useRefreshOn(['processes'], true, () => {
    if (!gone) void load.run();
  });

  const info: ProcessInspection | undefined = load.result?.pid === pid ? load.result : undefined;
  useEffect(() => {
    if (askTerminate && info) setPending('terminate');
  }, [askTerminate, info?.pid]);
  const tree = info ? descendantTree(info.pid, info.name, info.child_pids, known) : null;

  function toggle(path: string) {
    const next = new Set(selected);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setSelected(next);
  }

  return (
    <aside
      class="inspector"
      aria-labelledby="inspector-title"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !pending) onClose();
      }}
    >
      <div class="inspector-head">
        <h2 id="inspector-title" tabIndex={-1} ref={heading}>
          {info ? info.name : 'Process'} <span class="muted">PID {pid}</span>{' '}
          {runState === 'paused' && <Badge kind="warning">Paused</Badge>}
          {gone && <Badge kind="zombie">Ended</Badge>}
        </h2>
        <button
          type="button"
          class="ghost"
          onClick={() => {
            void load.run();
            appShell.watchProcess(pid);
          }}
          disabled={load.busy || gone}
        >
          Refresh
        </button>
        <button type="button" class="ghost" aria-label="Close inspector" onClick={onClose}>
          ✕
        </button>
      </div>
      {load.busy && !info && (
        <p>
          <Spinner /> Inspecting…
        </p>
      )}
      {gone ? (
        <Notice>This process has ended: the figures below are its last ones.</Notice>
      ) : (
        <ErrorText text={load.error} />
      )}
      {info && (
        <>
          <dl class="details">
            <dt>Executable</dt>
            <dd>{info.exe_path ? <PathText path={info.exe_path} /> : 'unknown'}</dd>
            <dt>Working folder</dt>
            <dd>{info.cwd ? <PathText path={info.cwd} /> : 'unknown'}</dd>
            <dt>Command</dt>
            <dd>
              <code>{info.cmd_preview}</code>
            </dd>
            <dt>CPU</dt>
            <dd>{formatPercent(info.cpu_percent)}</dd>
            <dt>Memory</dt>
            <dd>
              {formatMb(info.memory_mb)} (tree {formatMb(info.total_tree_memory_mb)})
            </dd>
            <dt>Running for</dt>
            <dd>{formatDuration(info.run_time_secs)}</dd>
            <dt>Parent</dt>
            <dd>
              {info.parent_pid === null
                ? 'none'
                : `${info.parent_name ?? 'exited'} (PID ${info.parent_pid})`}
            </dd>
          </dl>

          <h3>Process tree ({plural(info.child_count, 'descendant', 'descendants')})</h3>
          {tree && (
            <ul class="tree" aria-label="Descendant tree">
              <Tree node={tree} />
            </ul>
          )}

          <h3>Associated caches</h3>
          {info.associated_caches.length === 0 ? (
            <Empty>No known build or tool cache belongs to this process.</Empty>
          ) : (
            <>
              <ul class="checklist">
                {info.associated_caches.map((cache) => (
                  <li key={cache.path}>
                    <label>
                      <input
                        type="checkbox"
                        checked={selected.has(cache.path)}
                        onChange={() => toggle(cache.path)}
                      />
                      <span>
                        {cache.label} <Size bytes={cache.size_bytes} />
                        <br />
                        <PathText path={cache.path} />
                      </span>
                    </label>
                  </li>
                ))}
              </ul>
              <p class="muted">
                Total <Size bytes={info.total_cache_bytes} />
              </p>
            </>
          )}

          <h3>Recommendations</h3>
          <ul class="recommendations">
            {info.recommendations.map((text) => (
              <li key={text}>{recommendationText(text)}</li>
            ))}
          </ul>

          <div class="actions">
            <button
              type="button"
              disabled={act.busy || gone || selected.size === 0}
              onClick={() => setPending('caches')}
            >
              Quarantine selected caches
            </button>
            <button
              type="button"
              disabled={act.busy || gone || runState === 'paused'}
              onClick={() => void act.run('pause')}
            >
              Pause tree
            </button>
            <button type="button" disabled={act.busy || gone} onClick={() => void act.run('resume')}>
              Resume tree
            </button>
            <button
              type="button"
              class="danger"
              disabled={act.busy || gone}
              onClick={() => setPending('terminate')}
            >
              Terminate tree…
            </button>
          </div>
          {outcome && !act.busy && <Notice>{outcome}</Notice>}
          <ErrorText text={act.error} />
        </>
      )}
      {pending === 'terminate' && info && (
        <ConfirmDialog
          title={`Terminate ${info.name} and its descendants?`}
          confirmLabel="Terminate"
          danger
          onCancel={() => setPending(null)}
          onConfirm={() => {
            setPending(null);
            void act.run('terminate');
          }}
        >
          <p>
            {info.name} (PID {info.pid}) and {plural(info.child_count, 'descendant', 'descendants')}{' '}
            are asked to close, the root first. This is a graceful request, not a forced kill.
          </p>
        </ConfirmDialog>
      )}
      {pending === 'caches' && (
        <ConfirmDialog
          title="Move the selected caches into the vault?"
          confirmLabel="Quarantine"
          onCancel={() => setPending(null)}
          onConfirm={() => {
            setPending(null);
            void act.run('caches');
          }}
        >
          <p>
            {selected.size === 1 ? 'This folder is' : `These ${selected.size} folders are`} moved into the vault and
            can be restored from there:
          </p>
          <ul>
            {[...selected].map((path) => (
              <li key={path}>
                <PathText path={path} copy={false} />
              </li>
            ))}
          </ul>
        </ConfirmDialog>
      )}
    </aside>
  );
}
