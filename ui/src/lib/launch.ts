// The sentinel reads launchd property lists, XDG autostart entries, systemd user units and their
// drop-ins, D-Bus session services and the session's environment files; each finding is named in
// the words of the place it came from, told from its file name as the CLI tells it.

export type LaunchSource = 'autostart' | 'unit' | 'dropin' | 'dbus' | 'environment' | 'launchd' | 'job';

export function launchSource(path: string): LaunchSource {
  const p = path.replace(/\\/g, '/');
  if (p.endsWith('.plist')) return 'launchd';
  if (p.endsWith('.desktop')) return 'autostart';
  if (p.includes('/dbus-1/services/') && p.endsWith('.service')) return 'dbus';
  if (
    (p.includes('/environment.d/') && p.endsWith('.conf')) ||
    p.endsWith('/systemd/user.conf') ||
    p.includes('/systemd/user.conf.d/')
  ) {
    return 'environment';
  }
  if (/\.(service|timer|socket|path)$/.test(p)) return 'unit';
  if (p.endsWith('.conf')) return 'dropin';
  return 'job';
}

const WORDS: Record<LaunchSource, [one: string, many: string]> = {
  autostart: ['autostart entry', 'autostart entries'],
  unit: ['user unit', 'user units'],
  dropin: ['user unit drop-in', 'user unit drop-ins'],
  dbus: ['D-Bus session service', 'D-Bus session services'],
  environment: ['session environment file', 'session environment files'],
  launchd: ['launch-agent file', 'launch-agent files'],
  job: ['startup job', 'startup jobs'],
};

const ORDER: readonly LaunchSource[] = ['autostart', 'unit', 'dropin', 'dbus', 'environment', 'launchd', 'job'];

/** "autostart entry", "user units", …: the noun for a count of findings of one source. */
export function launchNoun(source: LaunchSource, count: number): string {
  return WORDS[source][count === 1 ? 0 : 1];
}

/**
 * How a mixed list reads: "2 autostart entries and 1 user unit". Sources with no finding are
 * left out; the order is autostart, units, drop-ins, D-Bus, environment, launchd, other.
 */
export function launchCounts(paths: readonly string[]): string {
  const counts = new Map<LaunchSource, number>();
  for (const p of paths) counts.set(launchSource(p), (counts.get(launchSource(p)) ?? 0) + 1);
  const parts = ORDER.filter((s) => counts.has(s))
    .map((s) => `${counts.get(s)} ${launchNoun(s, counts.get(s)!)}`);
  if (parts.length <= 1) return parts[0] ?? '0 launch-agent files';
  return `${parts.slice(0, -1).join(', ')} and ${parts.at(-1)}`;
}

/** Where the sentinel looks on this machine, for the views' explanations. */
export function launchFolders(linux: boolean): string {
  return linux
    ? '~/.config/autostart, your systemd user units (~/.config/systemd/user), D-Bus session services and session environment files'
    : '~/Library/LaunchAgents, /Library/LaunchAgents and /Library/LaunchDaemons';
}

export const ON_LINUX = typeof navigator !== 'undefined' && /Linux/.test(navigator.userAgent);

/** What the programs a session starts by itself are called here: login entries on Linux. */
export const STARTUP_WORDS = ON_LINUX
  ? { many: 'login entries', Many: 'Login entries' }
  : { many: 'launch agents', Many: 'Launch agents' };

/** Whether launchd runs the jobs it finds: only on macOS. */
export const LAUNCHD_RUNS_HERE = typeof navigator !== 'undefined' && /Mac OS X|Macintosh/.test(navigator.userAgent);

const NOT_RUN_HERE = 'A macOS launchd job, which this system never runs: ';

/** Reads the optional form a launchd sentence names its program in: `None` or `Some("…")`. */
function optionalForm(text: string): { program: string | null; rest: string } | null {
  if (text.startsWith('None')) return { program: null, rest: text.slice(4) };
  if (!text.startsWith('Some("')) return null;
  let out = '';
  let i = 6;
  while (i < text.length && text[i] !== '"') {
    if (text[i] !== '\\') {
      out += text[i++];
      continue;
    }
    const escaped = text[++i];
    i++;
    if (escaped === undefined) return null;
    if (escaped === 'u') {
      const close = text.indexOf('}', i);
      if (text[i] !== '{' || close < 0 || !/^[0-9a-f]{1,6}$/.test(text.slice(i + 1, close))) return null;
      out += String.fromCodePoint(parseInt(text.slice(i + 1, close), 16));
      i = close + 1;
    } else {
      out += ({ n: '\n', r: '\r', t: '\t', '0': '\0' } as Record<string, string>)[escaped] ?? escaped;
    }
  }
  if (text.slice(i, i + 2) !== '")') return null;
  return { program: out, rest: text.slice(i + 2) };
}

/**
 * A job's rationale as the pages word it. A launchd job's sentences are macOS's and name the
 * program in an optional form (`Some("/x")`); where launchd does not run, the pages say so and
 * name the program plainly. Every other rationale comes back as it is.
 */
export function jobRationale(rationale: string, path: string, launchdRuns = LAUNCHD_RUNS_HERE): string {
  if (launchdRuns || launchSource(path) !== 'launchd') return rationale;
  const ORPHAN = "Orphaned launchd entry: target binary '";
  const WRAPPER = 'Interpreter wrapper (';
  const WRAPPER_MIDDLE = ") executing inline or network payload: '";
  const HIDDEN = "Unsigned background executable in hidden or temporary path: '";
  if (rationale.startsWith(ORPHAN)) {
    const read = optionalForm(rationale.slice(ORPHAN.length));
    if (read && read.rest === "' does not exist on disk.") {
      return read.program === null
        ? `${NOT_RUN_HERE}it names no program.`
        : `${NOT_RUN_HERE}its program '${read.program}' does not exist.`;
    }
  } else if (rationale.startsWith(WRAPPER)) {
    const read = optionalForm(rationale.slice(WRAPPER.length));
    if (read && read.program !== null && read.rest.startsWith(WRAPPER_MIDDLE) && read.rest.endsWith("'.")) {
      const args = read.rest.slice(WRAPPER_MIDDLE.length, -2);
      return `${NOT_RUN_HERE}it runs inline or downloaded code through ${read.program}: '${args}'.`;
    }
  } else if (rationale.startsWith(HIDDEN) && rationale.endsWith("'.")) {
    return `${NOT_RUN_HERE}it starts a program in a hidden or temporary folder at load: ${rationale.slice(HIDDEN.length - 1)}`;
  } else if (rationale.startsWith('Launchd job file too large to read')) {
    return `${NOT_RUN_HERE}its file is too large to read, so what it starts cannot be checked.`;
  }
  return rationale;
}
