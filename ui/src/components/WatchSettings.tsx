import { useEffect, useId, useState } from 'preact/hooks';
import { errorText, type WatchSettingsState } from '../api/client';

/** Reading and changing what the tray's watch alerts about (the client's shell calls). */
export interface WatchSetting {
  get(): Promise<unknown>;
  set(changes: Partial<WatchSettingsState>): Promise<unknown>;
}

function asSettings(value: unknown): WatchSettingsState {
  const v = value as Partial<WatchSettingsState> | null;
  if (
    !v ||
    typeof v.login_jobs !== 'boolean' ||
    typeof v.runaways !== 'boolean' ||
    typeof v.weekly_sludge !== 'boolean' ||
    typeof v.runaway_minutes !== 'number' ||
    typeof v.sludge_threshold_gib !== 'number'
  ) {
    throw new Error('the shell answered the alert settings with something unexpected');
  }
  return v as WatchSettingsState;
}

type NumberKey = 'runaway_minutes' | 'sludge_threshold_gib';

/** The accepted range of each number and what to say about a typed value outside it. */
const LIMITS: Record<NumberKey, { min: number; max: number; whole: boolean; refusal: string }> = {
  runaway_minutes: {
    min: 1,
    max: 1440,
    whole: true,
    refusal: 'Runaway minutes must be a whole number from 1 to 1440.',
  },
  sludge_threshold_gib: {
    min: 0.1,
    max: 100000,
    whole: false,
    refusal: 'The sludge threshold must be a number of GiB from 0.1 to 100000.',
  },
};

/** The typed value as the setting takes it, or null when it is out of range or not a number. */
export function typedNumber(key: NumberKey, typed: string): number | null {
  const limit = LIMITS[key];
  if (typed.trim() === '') return null;
  const value = Number(typed);
  if (!Number.isFinite(value) || value < limit.min || value > limit.max) return null;
  if (limit.whole && !Number.isInteger(value)) return null;
  return value;
}

/**
 * The watch's alerts, in a disclosure under the login switch: new login jobs, runaway processes
 * after some minutes, and the weekly word about build sludge over a threshold. Each change is
 * sent at once; the shell's answer is what the controls then show.
 */
export function WatchSettings({ setting }: { setting: WatchSetting }) {
  const id = useId();
  const [settings, setSettings] = useState<WatchSettingsState | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [readError, setReadError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setting
      .get()
      .then((v) => live && setSettings(asSettings(v)))
      .catch((e: unknown) => live && setReadError(errorText(e)));
    return () => {
      live = false;
    };
  }, [setting]);

  async function change(changes: Partial<WatchSettingsState>) {
    setBusy(true);
    setError(null);
    try {
      setSettings(asSettings(await setting.set(changes)));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  function changeNumber(key: NumberKey, input: HTMLInputElement) {
    if (!settings) return;
    const value = typedNumber(key, input.value);
    if (value === null) {
      // Back to the value in force, with the reason.
      input.value = String(settings[key]);
      setError(LIMITS[key].refusal);
      return;
    }
    if (value !== settings[key]) void change({ [key]: value });
  }

  const locked = busy || settings === null;
  const toggle = (key: 'login_jobs' | 'runaways' | 'weekly_sludge', label: string) => (
    <label class="setting-switch">
      <input
        type="checkbox"
        name={key}
        checked={settings?.[key] ?? false}
        disabled={locked}
        onChange={(e) => void change({ [key]: (e.currentTarget as HTMLInputElement).checked })}
      />
      {label}
    </label>
  );
  const number = (key: NumberKey, label: string, on: boolean) => (
    <div class="setting-number">
      <label for={`${id}-${key}`}>{label}</label>
      <input
        id={`${id}-${key}`}
        type="number"
        name={key}
        inputMode={LIMITS[key].whole ? 'numeric' : 'decimal'}
        min={LIMITS[key].min}
        max={LIMITS[key].max}
        step={LIMITS[key].whole ? 1 : 'any'}
        value={settings ? String(settings[key]) : ''}
        disabled={locked || !on}
        onChange={(e) => changeNumber(key, e.currentTarget as HTMLInputElement)}
      />
    </div>
  );

  return (
    <details class="watch-settings">
      <summary>Alerts</summary>
      {readError ? (
        <p class="login-start-note">{readError}</p>
      ) : (
        <div class="watch-settings-body">
          {toggle('login_jobs', 'New suspicious login jobs')}
          {toggle('runaways', 'Runaway processes')}
          {number('runaway_minutes', 'Runaway for (minutes)', settings?.runaways ?? false)}
          {toggle('weekly_sludge', 'Weekly word about build sludge')}
          {number('sludge_threshold_gib', 'When sludge exceeds (GiB)', settings?.weekly_sludge ?? false)}
        </div>
      )}
      {error && (
        <p class="login-start-note" role="alert">
          {error}
        </p>
      )}
    </details>
  );
}
