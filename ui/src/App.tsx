import { useEffect, useMemo, useState } from 'preact/hooks';
import type { KuvClient } from './api/client';
import { AppSettings } from './components/AppSettings';
import { NotEmbeddedBanner } from './components/Banner';
import { LiveRegion } from './components/bits';
import { HomeContext } from './components/PathText';
import { homeFromVaultPath } from './lib/paths';
import { appShell, type Shell } from './lib/shell';
import { ProcessesController } from './state/processes';
import { readTheme, saveTheme, type ThemeChoice } from './lib/theme';
import { ScanController } from './state/scan';
import { Apps } from './views/Apps';
import { Memory } from './views/Memory';
import { Overview } from './views/Overview';
import { Processes } from './views/Processes';
import { Security } from './views/Security';
import { Sludge } from './views/Sludge';
import { Vault } from './views/Vault';
import { NotMovedAlert } from './components/NotMoved';

export const VIEWS = [
  { id: 'overview', title: 'Overview' },
  { id: 'sludge', title: 'Build sludge' },
  { id: 'processes', title: 'Processes' },
  { id: 'memory', title: 'Memory' },
  { id: 'apps', title: 'Apps' },
  { id: 'security', title: 'Security' },
  { id: 'vault', title: 'Vault' },
] as const;
export type ViewId = (typeof VIEWS)[number]['id'];

function viewFromHash(): ViewId {
  const id = location.hash.replace(/^#\/?/, '');
  return VIEWS.some((v) => v.id === id) ? (id as ViewId) : 'overview';
}

export interface AppProps {
  client: KuvClient;
  embedded: boolean;
  mocked: boolean;
  scan?: ScanController;
  processes?: ProcessesController;
  /** The app's version, from the shell; absent outside the desktop app. */
  version?: string | undefined;
  shell?: Shell;
}

/**
 * The Control Deck. Every view stays mounted so a long measurement or scan keeps running and
 * keeps its result while the user looks elsewhere; only the visible view polls.
 */
export function App({ client, embedded, mocked, version, shell = appShell, ...injected }: AppProps) {
  const scan = useMemo(() => injected.scan ?? new ScanController(client), [client]);
  const processes = useMemo(() => injected.processes ?? new ProcessesController(client), [client]);
  // Only the desktop app has a login entry to switch and a tray that watches.
  const loginStart = useMemo(
    () => (embedded ? { get: client.loginStart, set: client.setLoginStart } : undefined),
    [client, embedded],
  );
  const watch = useMemo(
    () => (embedded ? { get: client.watchSettings, set: client.setWatchSettings } : undefined),
    [client, embedded],
  );
  const [view, setView] = useState<ViewId>(viewFromHash);

  const [home, setHome] = useState<string | null>(null);

  useEffect(() => {
    const onHash = () => setView(viewFromHash());
    window.addEventListener('hashchange', onHash);
    return () => window.removeEventListener('hashchange', onHash);
  }, []);

  useEffect(() => {
    // The vault's display path is "<home>/.kuv/quarantine": the one place the pages learn home.
    client.getQuarantinePath().then(
      (path) => setHome(homeFromVaultPath(path)),
      () => setHome(null),
    );
  }, [client]);

  function go(id: ViewId) {
    setView(id);
    history.replaceState(null, '', `#${id}`);
  }

  // The job an alert's Show points at, and the process a runaway alert opens; a new object each
  // time, so a second click points again.
  const [pointAt, setPointAt] = useState<{ path: string } | null>(null);
  const [openProcess, setOpenProcess] = useState<{ pid: number } | null>(null);
  useEffect(
    () =>
      shell.onNavigate((id, path, pid) => {
        if (!VIEWS.some((v) => v.id === id)) return;
        go(id as ViewId);
        if (id === 'security' && path) setPointAt({ path });
        if (id === 'processes' && pid) setOpenProcess({ pid });
      }),
    [shell],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = shortcutTarget(event, view);
      if (target === null) return;
      event.preventDefault();
      if (typeof target === 'string') go(target);
      else if ('press' in target) target.press?.click();
      else target.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [view]);

  function onNavKey(event: KeyboardEvent, index: number) {
    const step = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
    if (!step) return;
    event.preventDefault();
    const next = VIEWS[(index + step + VIEWS.length) % VIEWS.length]!;
    go(next.id);
    document.getElementById(`nav-${next.id}`)?.focus();
  }

  const markStale = () => scan.markStale();

  return (
    <HomeContext.Provider value={home}>
      <div class="deck">
        {!embedded && <NotEmbeddedBanner mocked={mocked} />}
        <nav class="sidebar" aria-label="Views">
          <div class="brand">
            <span class="brand-mark" aria-hidden="true">
              ◆
            </span>
            <span>
              KUV <small>Control Deck</small>
            </span>
          </div>
          <ul>
            {VIEWS.map((v, i) => (
              <li key={v.id}>
                <button
                  type="button"
                  id={`nav-${v.id}`}
                  aria-current={view === v.id ? 'page' : undefined}
                  onClick={() => go(v.id)}
                  onKeyDown={(e) => onNavKey(e, i)}
                  aria-keyshortcuts={`Control+${i + 1}`}
                >
                  {v.title}
                  <span class="nav-key" aria-hidden="true">
                    Ctrl+{i + 1}
                  </span>
                </button>
              </li>
            ))}
          </ul>
          <ThemePicker />
          <AppSettings version={version} loginStart={loginStart} watch={watch} />
        </nav>
        <main class="content">
          <LiveRegion />
          <NotMovedAlert client={client} />
          <div id="view-overview" class="view-slot" hidden={view !== 'overview'}>
            <Overview client={client} scan={scan} />
          </div>
          <div id="view-sludge" class="view-slot" hidden={view !== 'sludge'}>
            <Sludge client={client} active={view === 'sludge'} onMoved={markStale} />
          </div>
          <div id="view-processes" class="view-slot" hidden={view !== 'processes'}>
            <Processes
              client={client}
              controller={processes}
              active={view === 'processes'}
              onChanged={markStale}
              open={openProcess}
            />
          </div>
          <div id="view-memory" class="view-slot" hidden={view !== 'memory'}>
            <Memory client={client} active={view === 'memory'} />
          </div>
          <div id="view-apps" class="view-slot" hidden={view !== 'apps'}>
            <Apps client={client} active={view === 'apps'} />
          </div>
          <div id="view-security" class="view-slot" hidden={view !== 'security'}>
            <Security client={client} scan={scan} pointAt={pointAt} />
          </div>
          <div id="view-vault" class="view-slot" hidden={view !== 'vault'}>
            <Vault client={client} active={view === 'vault'} />
          </div>
        </main>
      </div>
    </HomeContext.Provider>
  );
}

function typing(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || typeof element.closest !== 'function') return false;
  return element.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

/**
 * What a key press outside the page's own handlers asks for: Ctrl+1…7 a view, "/" the shown
 * view's filter field. Null when the key is not a shortcut here (typing, a dialog open, …).
 */
/** What a shortcut does: a view to open, a field to focus, or a button to press. */
export type Shortcut = ViewId | HTMLElement | { press: HTMLElement | null };

export function shortcutTarget(event: KeyboardEvent, view: ViewId): Shortcut | null {
  if (event.defaultPrevented) return null;
  // F5 refreshes what the view shows, never the page itself (which would drop its state).
  const bare = !event.ctrlKey && !event.altKey && !event.metaKey;
  if (event.key === 'F5' && bare && !event.shiftKey) {
    const button = document.querySelector<HTMLButtonElement>(`#view-${view} [data-refresh]`);
    return { press: document.querySelector('[role="dialog"]') || !button || button.disabled ? null : button };
  }
  if (document.querySelector('[role="dialog"]')) return null;
  if (event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && event.key.toLowerCase() === 'f') {
    return document.querySelector<HTMLElement>(`#view-${view} [data-filter]`) ?? { press: null };
  }
  if (event.ctrlKey && !event.altKey && !event.metaKey && /^[1-9]$/.test(event.key)) {
    return VIEWS[Number(event.key) - 1]?.id ?? null;
  }
  if (event.key === '/' && !event.ctrlKey && !event.altKey && !event.metaKey && !typing(event.target)) {
    return document.querySelector<HTMLElement>(`#view-${view} [data-filter]`);
  }
  return null;
}

function ThemePicker() {
  const [choice, setChoice] = useState<ThemeChoice>(readTheme());
  return (
    <label class="theme-picker">
      Theme
      <select
        value={choice}
        onChange={(e) => {
          const next = (e.currentTarget as HTMLSelectElement).value as ThemeChoice;
          setChoice(next);
          saveTheme(next);
        }}
      >
        <option value="dark">Dark</option>
        <option value="light">Light</option>
        <option value="system">Follow system</option>
      </select>
    </label>
  );
}
