import { useEffect, useState } from 'preact/hooks';
import { errorText, type LoginStartState } from '../api/client';
import { type WatchSetting, WatchSettings } from './WatchSettings';

/** Reading and switching KUV's login entry (the client's shell calls). */
export interface LoginStartSetting {
  get(): Promise<unknown>;
  set(on: boolean): Promise<unknown>;
}

function asState(value: unknown): LoginStartState {
  const v = value as Partial<LoginStartState> | null;
  if (!v || typeof v.starts_at_login !== 'boolean' || typeof v.entry !== 'string') {
    throw new Error('the shell answered the login setting with something unexpected');
  }
  return v as LoginStartState;
}

export interface AppSettingsProps {
  version?: string | undefined;
  loginStart?: LoginStartSetting | undefined;
  watch?: WatchSetting | undefined;
}

/**
 * The shell's own settings at the foot of the sidebar: start at login, the watch's alerts, and
 * the version.
 */
export function AppSettings({ version, loginStart, watch }: AppSettingsProps) {
  const [state, setState] = useState<LoginStartState | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [readError, setReadError] = useState<string | null>(null);

  useEffect(() => {
    if (!loginStart) return;
    let live = true;
    loginStart
      .get()
      .then((v) => live && setState(asState(v)))
      .catch((e: unknown) => live && setReadError(errorText(e)));
    return () => {
      live = false;
    };
  }, [loginStart]);

  async function toggle(on: boolean) {
    if (!loginStart) return;
    setBusy(true);
    setError(null);
    try {
      setState(asState(await loginStart.set(on)));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  const broken = state && state.enabled && !state.starts_at_login && state.program;
  return (
    <div class="app-settings">
      {loginStart && (
        <label
          class="login-start"
          title={state?.starts_at_login ? `${state.entry} starts ${state.program ?? ''}` : undefined}
        >
          <input
            type="checkbox"
            checked={state?.starts_at_login ?? false}
            disabled={busy || state === null}
            onChange={(e) => void toggle((e.currentTarget as HTMLInputElement).checked)}
          />
          Start KUV at login
        </label>
      )}
      {broken && (
        <p class="login-start-note">The login entry starts {state.program}, which is missing.</p>
      )}
      {readError && <p class="login-start-note">{readError}</p>}
      {error && (
        <p class="login-start-note" role="alert">
          {error}
        </p>
      )}
      {watch && <WatchSettings setting={watch} />}
      {version && <p class="app-version">KUV {version}</p>}
    </div>
  );
}
