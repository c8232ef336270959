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

/** What marks every place a shortened path was cut. */
export const CUT = '\u2026';

interface Parts {
  names: string[];
  /** seps[i] is the separator written before names[i] (seps[0] is empty). */
  seps: string[];
  /** A separator the path ends with ("/a/b/"), kept on the last name. */
  trailing: string;
}

function splitPath(path: string): Parts {
  const names: string[] = [];
  const seps: string[] = [''];
  let trailing = '';
  let body = path;
  const end = /[/\\]+$/.exec(body);
  if (end && end.index > 0) {
    trailing = end[0];
    body = body.slice(0, end.index);
  }
  let start = 0;
  for (let i = 0; i < body.length; i++) {
    const c = body.charAt(i);
    if (c === '/' || c === '\\') {
      names.push(body.slice(start, i));
      seps.push(c);
      start = i + 1;
    }
  }
  names.push(body.slice(start));
  return { names, seps, trailing };
}

function joined(parts: Parts, from: number, to: number): string {
  let out = '';
  for (let i = from; i < to; i++) out += (i > from ? (parts.seps[i] ?? '') : '') + (parts.names[i] ?? '');
  return out;
}

/** `text` cut in its middle to the longest form that fits, "…" where characters were left out. */
function cutMiddle(text: string, prefix: string, fits: (text: string) => boolean): string {
  const chars = [...text];
  for (let keep = chars.length - 1; keep >= 2; keep--) {
    const front = Math.ceil(keep / 2);
    const candidate = `${prefix}${chars.slice(0, front).join('')}${CUT}${chars.slice(chars.length - (keep - front)).join('')}`;
    if (fits(candidate)) return candidate;
  }
  return fits(prefix + CUT) ? prefix + CUT : CUT;
}

/**
 * The longest form of `path` that `fits`, shortened only by whole folder names between the first
 * and the last, with "…" where they were: "~/dev/api-server/node_modules" becomes
 * "~/…/api-server/node_modules", then "~/dev/…/node_modules", then "~/…/node_modules". The last two
 * names (a project and its folder, say) are kept before any other, since the end names the thing
 * itself; then as many names as fit, more of the end before more of the start. When even the first and last name do not fit,
 * the last name is cut in its middle, again behind a "…". Nothing is ever left out without a "…"
 * in its place.
 */
export function shortenPath(path: string, fits: (text: string) => boolean): string {
  if (fits(path)) return path;
  const parts = splitPath(path);
  const n = parts.names.length;
  const last = (parts.names[n - 1] ?? '') + parts.trailing;
  // The last two names first (the project and its folder, say), then as many others as fit.
  const candidates: { head: number; tail: number }[] = [];
  for (let kept = n - 1; kept >= 2; kept--) {
    for (let tail = kept - 1; tail >= 1; tail--) candidates.push({ head: kept - tail, tail });
  }
  candidates.sort((a, b) => Math.min(b.tail, 2) - Math.min(a.tail, 2) || b.head + b.tail - (a.head + a.tail) || b.tail - a.tail);
  for (const { head, tail } of candidates) {
    const candidate = `${joined(parts, 0, head)}${parts.seps[head] ?? ''}${CUT}${parts.seps[n - tail] ?? ''}${joined(parts, n - tail, n)}${parts.trailing}`;
    if (fits(candidate)) return candidate;
  }
  if (n < 2) return cutMiddle(last, '', fits);
  const lead = `${CUT}${parts.seps[n - 1] ?? ''}`;
  if (fits(lead + last)) return lead + last;
  return cutMiddle(last, lead, fits);
}
