// The colour theme: dark unless the user picks light, or picks "system" on a light desktop.
// Kept in localStorage so both windows (one origin) share it; the web engine inside Qt reports
// "light" when it knows nothing, so following the system can only be an explicit choice.

export type ThemeChoice = 'dark' | 'light' | 'system';

const KEY = 'kuv.theme';

export function readTheme(storage: Pick<Storage, 'getItem'> = localStorage): ThemeChoice {
  const value = storage.getItem(KEY);
  return value === 'light' || value === 'system' ? value : 'dark';
}

export function applyTheme(choice: ThemeChoice, root: HTMLElement = document.documentElement): void {
  root.dataset['theme'] = choice;
}

export function saveTheme(choice: ThemeChoice): void {
  localStorage.setItem(KEY, choice);
  applyTheme(choice);
}

/// Applies the stored choice now and whenever the other window changes it.
export function followStoredTheme(): void {
  applyTheme(readTheme());
  window.addEventListener('storage', (event) => {
    if (event.key === KEY) applyTheme(readTheme());
  });
}
