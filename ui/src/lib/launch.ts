// The sentinel reads launchd property lists, XDG autostart entries and systemd user units; each
// finding is named in the words of the place it came from.

export type LaunchSource = 'autostart' | 'unit' | 'launchd';

export function launchSource(path: string): LaunchSource {
  const p = path.replace(/\\/g, '/');
  if (/\/autostart\/[^/]+\.desktop$/.test(p)) return 'autostart';
  if (/\/systemd\/user\//.test(p)) return 'unit';
  return 'launchd';
}

const WORDS: Record<LaunchSource, [one: string, many: string]> = {
  autostart: ['autostart entry', 'autostart entries'],
  unit: ['user unit', 'user units'],
  launchd: ['launch-agent file', 'launch-agent files'],
};

/** "autostart entry", "user units", …: the noun for a count of findings of one source. */
export function launchNoun(source: LaunchSource, count: number): string {
  return WORDS[source][count === 1 ? 0 : 1];
}

/**
 * How a mixed list reads: "2 autostart entries and 1 user unit". Sources with no finding are
 * left out; the order is autostart, units, launchd.
 */
export function launchCounts(paths: readonly string[]): string {
  const counts = new Map<LaunchSource, number>();
  for (const p of paths) counts.set(launchSource(p), (counts.get(launchSource(p)) ?? 0) + 1);
  const parts = (['autostart', 'unit', 'launchd'] as const)
    .filter((s) => counts.has(s))
    .map((s) => `${counts.get(s)} ${launchNoun(s, counts.get(s)!)}`);
  if (parts.length <= 1) return parts[0] ?? '0 launch-agent files';
  return `${parts.slice(0, -1).join(', ')} and ${parts.at(-1)}`;
}

/** Where the sentinel looks on this machine, for the views' explanations. */
export function launchFolders(linux: boolean): string {
  return linux
    ? '~/.config/autostart, the systemd user folder (~/.config/systemd/user) and, where they exist, the launchd folders'
    : '~/Library/LaunchAgents, /Library/LaunchAgents and /Library/LaunchDaemons';
}

export const ON_LINUX = typeof navigator !== 'undefined' && /Linux/.test(navigator.userAgent);
