import { Store } from './store';

// What screen readers are told of a change the eye sees elsewhere on the page: a long command
// starting or moving on, its outcome, a notice. The page keeps one live region, present from its
// first render (a region added together with its text is not reliably read), and says each
// message through it; errors speak for themselves (role "alert").

export interface Announcement {
  text: string;
  /** Counts up, so the same words said twice are heard twice. */
  serial: number;
}

export const announcements = new Store<Announcement>({ text: '', serial: 0 });

export function announce(text: string): void {
  const said = text.trim();
  if (said) announcements.set((a) => ({ text: said, serial: a.serial + 1 }));
}
