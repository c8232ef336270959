import { useEffect } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import type { GuiApp } from '../api/records';
import { Empty, ErrorText, Notice } from '../components/bits';
import { type Column, SortableTable } from '../components/Table';
import { formatMb, formatPercent } from '../lib/format';
import { ViewFrame } from '../components/ViewFrame';
import { useAction } from '../lib/hooks';

/**
 * Asks for the app's window and says what happened. The command answers nothing either way, so
 * the sign is this window losing the focus to it; without that the window was not found or the
 * desktop refused (Wayland desktops refuse focus requests).
 */
export async function bringToFront(client: KuvClient, app: GuiApp, settleMs = 500): Promise<string> {
  let lostFocus = false;
  const onBlur = () => {
    lostFocus = true;
  };
  window.addEventListener('blur', onBlur);
  try {
    await client.activateApp(app.pid);
    if (!lostFocus) await new Promise((resolve) => setTimeout(resolve, settleMs));
  } finally {
    window.removeEventListener('blur', onBlur);
  }
  return lostFocus
    ? `Brought ${app.display_name} to the front.`
    : `${app.display_name} did not come to the front: it has no window KUV could find, or the desktop refused to switch.`;
}

export function Apps({ client, active }: { client: KuvClient; active: boolean }) {
  const load = useAction(() => client.getGuiApps());
  const activate = useAction((app: GuiApp) => bringToFront(client, app));
  useEffect(() => {
    if (active) void load.run();
  }, [active]);

  const columns: Column<GuiApp>[] = [
    {
      key: 'name',
      title: 'Application',
      sortBy: (a) => a.display_name,
      render: (a) => (
        <span class="cell-text" title={a.exe_path ?? undefined}>
          <strong>{a.display_name}</strong> <span class="muted">PID {a.pid}</span>
        </span>
      ),
    },
    {
      key: 'memory',
      title: 'Memory',
      width: '6.5rem',
      numeric: true,
      naturalDir: 'desc',
      sortBy: (a) => a.memory_mb,
      render: (a) => formatMb(a.memory_mb),
    },
    {
      key: 'cpu',
      title: 'CPU',
      width: '4.5rem',
      numeric: true,
      naturalDir: 'desc',
      sortBy: (a) => a.cpu_percent,
      render: (a) => formatPercent(a.cpu_percent),
    },
    {
      key: 'front',
      title: 'Actions',
      titleHidden: true,
      width: '9.5rem',
      render: (a) => (
        <button type="button" disabled={activate.busy} onClick={() => void activate.run(a)}>
          Bring to front
        </button>
      ),
    },
  ];

  return (
    <ViewFrame
      id="apps"
      title="Apps"
      lead="Editors, IDEs and terminals you are likely to switch to."
      toolbar={
        <div class="toolbar">
          <button type="button" data-refresh disabled={load.busy} onClick={() => void load.run()}>
            Refresh
          </button>
        </div>
      }
    >
      <ErrorText text={load.error} />
      <ErrorText text={activate.error} />
      {activate.result && <Notice>{activate.result}</Notice>}
      {load.result && load.result.length === 0 && (
        <Empty>
          No editor, IDE or terminal is running (looked for code, xcode, iterm2, docker, terminal,
          sublime_text, IntelliJ, PyCharm, WebStorm, RustRover, Zed and application bundles).
        </Empty>
      )}
      {load.result && load.result.length > 0 && (
        <SortableTable label="Desktop applications" columns={columns} rows={load.result} rowKey={(a) => a.pid} />
      )}
    </ViewFrame>
  );
}
