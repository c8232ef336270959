// Starts the real app under the X server of the test run, with a tray host, a temp HOME and the
// web engine's remote debugging on a loopback port, and cleans every process up again.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, probe, timeoutMs = 30000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    }
    await sleep(everyMs);
  }
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

/// Window ids whose title is exactly `title`; only mapped ones when `visibleOnly`.
export async function findWindows(title, visibleOnly = false) {
  const args = ['search'];
  if (visibleOnly) args.push('--onlyvisible');
  args.push('--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
  try {
    return (await xdotool(...args)).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function windowGeometry(id) {
  const out = await xdotool('getwindowgeometry', '--shell', id);
  const values = Object.fromEntries(out.split('\n').map((line) => line.split('=')));
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

/// Every process below `pid`, from /proc.
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const stack = [pid];
  while (stack.length) {
    for (const child of children.get(stack.pop()) ?? []) {
      found.push(child);
      stack.push(child);
    }
  }
  return found;
}

/// True while `pid` exists and is not a zombie.
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// The icon is the one small window of ours, embedded in the tray host.
export async function trayIcon() {
  for (const id of (await xdotool('search', '--class', '^KUV$')).split('\n')) {
    const g = await windowGeometry(id);
    if (g.width > 1 && g.width <= 128 && g.height <= 128) return g;
  }
  return null;
}

/// Points at the tray icon, raising the panel first: without a window manager nothing keeps it
/// above the main window.
export async function pointAtTray() {
  for (const panel of (await xdotool('search', '--class', 'trayer')).split('\n')) {
    await xdotool('windowraise', panel);
  }
  const icon = await waitFor('the tray icon', trayIcon);
  await xdotool('mousemove', String(icon.x + Math.floor(icon.width / 2)),
    String(icon.y + Math.floor(icon.height / 2)));
  return icon;
}

export async function clickTray(button) {
  await pointAtTray();
  await xdotool('click', String(button));
}

/// The page of the app showing `file` ("index.html", "popout.html"), once the engine lists it.
export async function pageFor(browser, file, timeoutMs = 30000) {
  return waitFor(`the page ${file}`, async () => {
    for (const context of browser.contexts()) {
      for (const page of context.pages()) {
        if (new URL(page.url()).pathname === `/${file}`) return page;
      }
    }
    return null;
  }, timeoutMs);
}

/// Commands a window's page called, as the bridge logs them (kuv.bridge.debug).
export function bridgeCalls(app, label) {
  return app.output.split('\n').filter((line) => line.includes(`kuv.bridge: call ${label} `));
}

export class DesktopSession {
  /// `home`: reuse the home folder of an earlier session (a restart); it is left in place.
  constructor(home = null) {
    this.children = [];
    this.ownsHome = home === null;
    this.home = home ?? mkdtempSync(join(tmpdir(), 'kuv-e2e-home-'));
  }

  spawnTracked(command, args, options = {}) {
    // Own process group, so cleanup reaches whatever the child starts too.
    const child = spawn(command, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...options });
    child.output = '';
    child.stdout.on('data', (d) => { child.output += d; });
    child.stderr.on('data', (d) => { child.output += d; });
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    this.children.push(child);
    return child;
  }

  async startTray() {
    // A tray host that ends before its window shows (a busy X server refusing it a moment) is
    // started again; one that never shows fails with what it said.
    for (let attempt = 1; ; attempt++) {
      this.tray = this.spawnTracked('trayer', [
        '--edge', 'top', '--align', 'center', '--widthtype', 'request', '--height', '32',
        '--SetDockType', 'true', '--SetPartialStrut', 'true', '--expand', 'true',
      ]);
      let ended = false;
      this.tray.exited.then(() => { ended = true; });
      const shown = await waitFor('the tray host', async () => {
        if (ended) return 'ended';
        return (await xdotool('search', '--class', 'trayer')).length > 0 ? 'shown' : null;
      }).catch((e) => { throw new Error(`${e.message}; trayer said: ${this.tray.output.trim()}`); });
      if (shown === 'shown') return;
      if (attempt === 3) throw new Error(`the tray host ended 3 times; trayer said: ${this.tray.output.trim()}`);
      await sleep(500);
    }
  }

  /// `waitForEngine`: false for a start without a window (--hidden), where no page is made.
  async startApp({ binary, env = {}, args = [], waitForEngine = true }) {
    this.port = await freePort();
    mkdirSync(join(this.home, '.config'), { recursive: true });
    this.app = this.spawnTracked(binary, args, {
      env: {
        ...process.env,
        HOME: this.home,
        XDG_CONFIG_HOME: join(this.home, '.config'),
        XDG_CACHE_HOME: join(this.home, '.cache'),
        XDG_DATA_HOME: join(this.home, '.local/share'),
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port}`,
        QT_LOGGING_RULES: 'kuv.*.debug=true',
        ...env,
      },
    });
    this.endpoint = `http://127.0.0.1:${this.port}`;
    if (waitForEngine) await this.waitForEngine();
  }

  /// The web engine's remote debugging endpoint answers; a machine at load 20 can take half a
  /// minute and more to start it.
  async waitForEngine(timeoutMs = 90000) {
    await waitFor('the remote debugging endpoint', async () => {
      if (this.app.exitCode !== null) throw new Error(`the app exited early:\n${this.app.output}`);
      const response = await fetch(`${this.endpoint}/json/version`);
      return response.ok;
    }, timeoutMs);
  }

  async cleanup() {
    for (const child of this.children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
      const done = await Promise.race([child.exited.then(() => true), sleep(3000).then(() => false)]);
      if (!done) {
        try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
        await child.exited;
      }
    }
    if (this.ownsHome) rmSync(this.home, { recursive: true, force: true });
  }
}
