// Paths as people read them: the home folder as "~", long paths cut in the middle so the project
// and the artefact folder at the end stay visible.

const VAULT_SUFFIXES = ['/.kuv/quarantine', '\\.kuv\\quarantine'];

/** The home folder behind the vault's display path ("<home>/.kuv/quarantine"), or null. */
export function homeFromVaultPath(vaultPath: string | null | undefined): string | null {
  if (!vaultPath) return null;
  for (const suffix of VAULT_SUFFIXES) {
    if (vaultPath.endsWith(suffix)) {
      const home = vaultPath.slice(0, -suffix.length);
      // "." is the backend's stand-in when no home is known: nothing to abbreviate then.
      return home && home !== '.' ? home : null;
    }
  }
  return null;
}

function separatorAfter(path: string, prefix: string): boolean {
  const next = path.charAt(prefix.length);
  return next === '/' || next === '\\';
}

/** "/home/ana/dev/x" → "~/dev/x" when `home` is "/home/ana"; any other path unchanged. */
export function tildePath(path: string, home: string | null | undefined): string {
  if (!home) return path;
  const base = home.replace(/[/\\]+$/, '');
  if (!base) return path;
  if (path === base) return '~';
  if (path.startsWith(base) && separatorAfter(path, base)) return `~${path.slice(base.length)}`;
  return path;
}

/** "~" and "~/x" → inside `home`; everything else (including "~user") as typed. */
export function expandTilde(path: string, home: string | null | undefined): string {
  if (!home || !path.startsWith('~')) return path;
  if (path === '~') return home;
  if (path.charAt(1) === '/' || path.charAt(1) === '\\') return home.replace(/[/\\]+$/, '') + path.slice(1);
  return path;
}

/**
 * Splits a path where a middle ellipsis may cut it: the tail keeps the last two components (the
 * project and the artefact folder, say), shortened to the last one when two would be long.
 */
export function splitForEllipsis(path: string, maxTail = 32): { head: string; tail: string } {
  const cuts: number[] = [];
  for (let i = path.length - 1; i > 0; i--) {
    const c = path.charAt(i);
    if ((c === '/' || c === '\\') && i < path.length - 1) {
      cuts.push(i);
      if (cuts.length === 2) break;
    }
  }
  let cut = cuts[1] ?? cuts[0];
  if (cut !== undefined && path.length - cut > maxTail && cuts[0] !== undefined) cut = cuts[0];
  if (cut === undefined) return { head: '', tail: path };
  return { head: path.slice(0, cut), tail: path.slice(cut) };
}
