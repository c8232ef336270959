// The colour theme: dark unless the user picks light, or picks "system" on a light desktop.
// Kept in localStorage so both windows (one origin) share it; the web engine inside Qt reports
// "light" when it knows nothing, so following the system can only be an explicit choice.

export type ThemeChoice = 'dark' | 'light' | 'system';

const KEY = 'kuv.theme';
const LIGHT_QUERY = '(prefers-color-scheme: light)';

export function readTheme(storage: Pick<Storage, 'getItem'> = localStorage): ThemeChoice {
  const value = storage.getItem(KEY);
  return value === 'light' || value === 'system' ? value : 'dark';
}

/// The palette a choice stands for, given whether the system asks for light.
export function resolveTheme(choice: ThemeChoice, systemIsLight: boolean): 'dark' | 'light' {
  if (choice === 'system') return systemIsLight ? 'light' : 'dark';
  return choice;
}

export function applyTheme(choice: ThemeChoice, root: HTMLElement = document.documentElement): void {
  const systemIsLight = typeof matchMedia === 'function' && matchMedia(LIGHT_QUERY).matches;
  root.dataset['theme'] = resolveTheme(choice, systemIsLight);
}

export function saveTheme(choice: ThemeChoice): void {
  localStorage.setItem(KEY, choice);
  applyTheme(choice);
}

/// Applies the stored choice now, whenever the other window changes it, and whenever the system
/// switches while "system" is chosen.
export function followStoredTheme(): void {
  applyTheme(readTheme());
  window.addEventListener('storage', (event) => {
    if (event.key === KEY) applyTheme(readTheme());
  });
  if (typeof matchMedia === 'function') {
    matchMedia(LIGHT_QUERY).addEventListener('change', () => applyTheme(readTheme()));
  }
}
