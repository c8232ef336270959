import { useEffect, useMemo, useState } from 'preact/hooks';
import type { KuvClient, LoginStartSetting } from './api/client';
import { AppSettings } from './components/AppSettings';
import { NotEmbeddedBanner } from './components/Banner';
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
  /** The shell's version and login setting; absent outside the desktop app. */
  shell?: { version?: string | undefined; loginStart?: LoginStartSetting | undefined };
}

/**
 * The Control Deck. Every view stays mounted so a long measurement or scan keeps running and
 * keeps its result while the user looks elsewhere; only the visible view polls.
 */
export function App({ client, embedded, mocked, shell, ...injected }: AppProps) {
  const scan = useMemo(() => injected.scan ?? new ScanController(client), [client]);
  const processes = useMemo(() => injected.processes ?? new ProcessesController(client), [client]);
  const [view, setView] = useState<ViewId>(viewFromHash);

  useEffect(() => {
    const onHash = () => setView(viewFromHash());
    window.addEventListener('hashchange', onHash);
    return () => window.removeEventListener('hashchange', onHash);
  }, []);

  function go(id: ViewId) {
    setView(id);
    history.replaceState(null, '', `#${id}`);
  }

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
              >
                {v.title}
              </button>
            </li>
          ))}
        </ul>
        <ThemePicker />
        <AppSettings version={shell?.version} loginStart={shell?.loginStart} />
      </nav>
      <main class="content">
        <div hidden={view !== 'overview'}>
          <Overview client={client} scan={scan} />
        </div>
        <div hidden={view !== 'sludge'}>
          <Sludge client={client} onMoved={markStale} />
        </div>
        <div hidden={view !== 'processes'}>
          <Processes
            client={client}
            controller={processes}
            active={view === 'processes'}
            onChanged={markStale}
          />
        </div>
        <div hidden={view !== 'memory'}>
          <Memory client={client} active={view === 'memory'} />
        </div>
        <div hidden={view !== 'apps'}>
          <Apps client={client} active={view === 'apps'} />
        </div>
        <div hidden={view !== 'security'}>
          <Security client={client} scan={scan} />
        </div>
        <div hidden={view !== 'vault'}>
          <Vault client={client} active={view === 'vault'} />
        </div>
      </main>
    </div>
  );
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
