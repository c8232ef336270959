// The tray app's alerts, end to end: the real kuv-desktop under Xvfb on a private session bus
// whose notification service is python3-dbusmock's recording notification-daemon template. A
// job is planted the way an intruder would, and a leaked dev server is left spinning, and the
// test reads what the service was asked to show, then chooses its actions as a person would.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { DesktopSession, findWindows, pageFor, sleep, waitFor } from './harness.mjs';

const run = promisify(execFile);
const BINARY = process.env.KUV_DESKTOP;
const HELPER = process.env.KUV_X11_HELPER;
const PYTHON = '/usr/bin/python3';
const MAIN_TITLE = 'Z.I.Z. \u2014 Control Deck';
const HERE = import.meta.dirname ?? new URL('.', import.meta.url).pathname;
const TOOL = join(HERE, 'notifications.py');
const LEAKER = join(HERE, 'leaked_node.py');

const session = new DesktopSession();
let bus = null;
let skipped = null;

try {
  await run(PYTHON, ['-c', 'import dbusmock, dbus']);
} catch {
  skipped = 'python3-dbusmock is not installed (scripts/setup.sh installs it)';
}

const units = () => join(session.home, '.config/systemd/user');
const autostart = () => join(session.home, '.config/autostart');
const program = () => join(session.home, '.cache/.u/run');

async function allCalls() {
  const { stdout } = await run(PYTHON, [TOOL, 'calls'], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus } });
  return stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// Runaways are sampled every second here, so an orphan elsewhere on the machine could speak
// up too: the login-job tests count only login-job notifications.
const isRunaway = (call) => call.summary.startsWith('Runaway process: ');
const notifyCalls = async () => (await allCalls()).filter((call) => !isRunaway(call));

const nthCall = (n, what) => waitFor(what, async () => (await notifyCalls())[n - 1], 20000, 200);

async function choose(id, action) {
  await run(PYTHON, [TOOL, 'act', String(id), action], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus } });
}

async function visible(title) {
  return (await findWindows(title, true)).length > 0;
}

before(async () => {
  if (skipped) return;
  assert.ok(BINARY, 'KUV_DESKTOP names the kuv-desktop binary');
  // A hidden program and a user unit that starts it, not yet linked to start at login.
  mkdirSync(join(session.home, '.cache/.u'), { recursive: true });
  writeFileSync(program(), '#!/bin/sh\nexit 0\n');
  chmodSync(program(), 0o755);
  mkdirSync(units(), { recursive: true });
  writeFileSync(join(units(), 'updater.service'),
    `[Unit]\nDescription=Updater\n[Service]\nExecStart=${program()}\n[Install]\nWantedBy=default.target\n`);

  const daemon = session.spawnTracked('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  bus = await waitFor('the private session bus', () => daemon.output.split('\n').find((l) => l.startsWith('unix:')), 10000);
  const env = { DBUS_SESSION_BUS_ADDRESS: bus };
  const mock = session.spawnTracked(PYTHON, ['-m', 'dbusmock', '--session', '-t', 'notification_daemon'],
    { env: { ...process.env, ...env } });
  await waitFor('the notification service', async () => {
    if (mock.exitCode !== null) throw new Error(`dbusmock exited:\n${mock.output}`);
    await notifyCalls();
    return true;
  }, 20000, 200);
  // A runaway speaks after one hot sample, and the table is sampled every second.
  mkdirSync(join(session.home, '.local/share/kuv'), { recursive: true });
  writeFileSync(join(session.home, '.local/share/kuv/desktop.ini'), '[watch]\nrunaway_minutes=1\n');
  await session.startTray();
  await session.startApp({
    binary: BINARY,
    env: { ...env, XDG_CURRENT_DESKTOP: '', KUV_RUNAWAY_SAMPLE_SECONDS: '1' },
  });
  // Planting before the first reading would make the job part of what was there at start.
  await waitFor('the watch to start', () => session.app.output.includes('kuv.watch: watching'), 60000);
});

const workers = [];

after(async () => {
  for (const pid of workers) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  await session.cleanup();
});

let first;

test('a unit linked into default.target.wants is one notification naming job, program and reason', { skip: skipped ?? false }, async () => {
  mkdirSync(join(units(), 'default.target.wants'), { recursive: true });
  symlinkSync('../updater.service', join(units(), 'default.target.wants/updater.service'));
  first = await nthCall(1, 'the notification');
  assert.equal(first.app_name, 'KUV');
  assert.equal(first.replaces_id, 0);
  assert.match(first.summary, /^Malicious user unit: /);
  assert.ok(first.body.includes(`Runs ${program()}`), first.body);
  assert.match(first.body, /hidden or temporary folder/);
  assert.ok(first.body.includes(join(units(), 'updater.service')), first.body);
  assert.deepEqual(first.actions, ['vault', 'Move to vault', 'show', 'Show', 'keep', 'Keep']);
  await sleep(1500);
  assert.equal((await notifyCalls()).length, 1, 'one notification for one planted job');
});

test('a change of the same job replaces its notification', { skip: skipped ?? false }, async () => {
  writeFileSync(join(units(), 'updater.service'),
    `[Unit]\nDescription=Updater v2\n[Service]\nExecStart=${program()}\n[Install]\nWantedBy=default.target\n`);
  const second = await nthCall(2, 'the replacing notification');
  assert.equal(second.replaces_id, first.id);
  assert.equal(second.id, first.id);
});

test('Show brings the Control Deck to the front, at the job in Security', { skip: skipped ?? false }, async () => {
  // Every visible window of that title, found afresh each time: a bare X server now and then
  // drops a WM_DELETE_WINDOW, so it is sent again.
  // A loaded machine may take its time: up to a minute.
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && (await visible(MAIN_TITLE))) {
    for (const id of await findWindows(MAIN_TITLE, true)) await run(HELPER, ['close', id]);
    await waitFor('main to hide', async () => !(await visible(MAIN_TITLE)), 5000).catch(() => {});
  }
  assert.deepEqual(await findWindows(MAIN_TITLE, true), [], 'the Control Deck did not hide');
  await choose(first.id, 'show');
  await waitFor('main to come back', () => visible(MAIN_TITLE), 15000);

  // The Deck scans for the job it was not showing yet, then chooses it alone and focuses it.
  const browser = await chromium.connectOverCDP(session.endpoint, { noDefaults: true });
  try {
    const main = await pageFor(browser, 'index.html');
    const job = join(units(), 'updater.service');
    await main.waitForFunction((path) => {
      const shown = document.querySelector('.view-slot:not([hidden])')?.id;
      const boxes = [...document.querySelectorAll('#view-security td.check input')];
      const box = boxes.find((b) => b.getAttribute('aria-label') === `Choose ${path}`);
      return shown === 'view-security' && box?.checked === true &&
        boxes.every((b) => b === box || !b.checked) && document.activeElement === box.closest('tr');
    }, job, { timeout: 60000, polling: 100 });
  } finally {
    await browser.close();
  }
});

test('Keep: the kept job stays quiet when it comes back; another job still speaks', { skip: skipped ?? false }, async () => {
  const kept = join(session.home, '.local/share/kuv/kept-jobs.json');
  await choose(first.id, 'keep');
  await waitFor('the kept list', () => existsSync(kept) && readFileSync(kept, 'utf8').includes('updater.service'), 15000);
  // Unlinked and linked again: the same content, so no word.
  rmSync(join(units(), 'default.target.wants/updater.service'));
  await sleep(1500);
  symlinkSync('../updater.service', join(units(), 'default.target.wants/updater.service'));
  await sleep(1500);
  // A job nobody kept, planted after it: once its notification is in, the kept one had its
  // chance to speak.
  mkdirSync(autostart(), { recursive: true });
  writeFileSync(join(autostart(), 'helper.desktop'),
    `[Desktop Entry]\nType=Application\nName=Helper\nExec=${program()}\n`);
  const third = await nthCall(3, 'the new job\'s notification');
  assert.match(third.summary, /^Malicious autostart entry: Helper$/);
  assert.equal(third.replaces_id, 0);
  await sleep(1000);
  assert.equal((await notifyCalls()).length, 3, 'nothing for the kept job');
});

test('Move to vault takes the job file into the vault', { skip: skipped ?? false }, async () => {
  const calls = await notifyCalls();
  const helper = calls[2];
  await choose(helper.id, 'vault');
  await waitFor('the entry to leave the autostart folder', () => !existsSync(join(autostart(), 'helper.desktop')), 20000);
  // The removal is a change too, and no alert: nothing flagged came with it.
  await sleep(1500);
  assert.equal((await notifyCalls()).length, 3);
});

// The leaked dev server of tests/e2e/leaked_node.py: an orphan "node" of 2.25 GiB on a core.
async function leakedNode() {
  const { stdout } = await run(PYTHON, [LEAKER]);
  const pid = Number(stdout.trim());
  workers.push(pid);
  return pid;
}

function stat(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // Fields after the command's closing parenthesis: state, ppid, …, utime (12th), stime (13th).
    return line.slice(line.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

const alive = (pid) => { const s = stat(pid); return s !== null && s[0] !== 'Z' && s[0] !== 'X'; };
const cpuTicks = (pid) => { const s = stat(pid); return s ? Number(s[11]) + Number(s[12]) : 0; };

function memAvailableBytes() {
  const line = readFileSync('/proc/meminfo', 'utf8').split('\n').find((l) => l.startsWith('MemAvailable:'));
  return Number(line?.split(/\s+/)[1] ?? 0) * 1024;
}

/**
 * The runaway notification for `pid`, or a reason to skip: on a loaded machine the worker may
 * never keep a core for a whole sample, and then it is rightly no runaway. Only a worker that
 * had at least 90 % of a core while the test waited must have been judged one.
 */
async function runawayAlert(pid) {
  const clockTick = Number((await run('getconf', ['CLK_TCK'])).stdout.trim()) || 100;
  const ticksBefore = cpuTicks(pid);
  const started = Date.now();
  const mine = async () =>
    (await allCalls()).filter((call) => call.summary === `Runaway process: node (pid ${pid})`);
  try {
    return { call: await waitFor(`the runaway alert for ${pid}`, async () => (await mine())[0], 20000, 250) };
  } catch (error) {
    const share = (cpuTicks(pid) - ticksBefore) / clockTick / ((Date.now() - started) / 1000);
    if (share < 0.9) {
      return { skip: `the busy worker kept only ${(share * 100).toFixed(0)} % of a core here (${cpus().length} cores)` };
    }
    throw error;
  }
}

async function runawayOrSkip(t) {
  if (memAvailableBytes() < 5 * 2 ** 30) return t.skip('needs about 5 GiB of free memory');
  const pid = await leakedNode();
  // Adopted by a living subreaper the worker is no orphan, and rightly no runaway.
  if (stat(pid)?.[1] !== '1') {
    process.kill(pid, 'SIGKILL');
    return t.skip('a subreaper adopted the orphan');
  }
  const { call, skip } = await runawayAlert(pid);
  if (skip) {
    process.kill(pid, 'SIGKILL');
    return t.skip(skip);
  }
  return { pid, call };
}

test("a runaway is one notification; its click opens it in the Inspector; Ask to close asks it", { skip: skipped ?? false }, async (t) => {
  const found = await runawayOrSkip(t);
  if (!found) return;
  const { pid, call } = found;
  assert.equal(call.replaces_id, 0);
  assert.match(call.body, new RegExp(`^Worker PID ${pid} \\('node'\\) has leaked 2\\.\\d\\d GB RAM`), call.body);
  assert.deepEqual(call.actions, ['close', 'Ask to close', 'ignore', 'Ignore']);

  await choose(call.id, 'default');
  await waitFor('main to show', () => visible(MAIN_TITLE), 15000);
  const browser = await chromium.connectOverCDP(session.endpoint, { noDefaults: true });
  try {
    const main = await pageFor(browser, 'index.html');
    await main.waitForFunction((wanted) => {
      const shown = document.querySelector('.view-slot:not([hidden])')?.id;
      const title = document.querySelector('#view-processes #inspector-title')?.textContent ?? '';
      return shown === 'view-processes' && title.includes(`PID ${wanted}`);
    }, pid, { timeout: 30000, polling: 100 });
  } finally {
    await browser.close();
  }
  assert.ok(alive(pid), 'opening it asks nothing of the process');

  await choose(call.id, 'close');
  await waitFor('the runaway to close on request', () => !alive(pid), 15000, 100);
  const mine = (await allCalls()).filter((c) => c.summary === call.summary);
  assert.equal(mine.length, 1, 'one notification for one runaway');
});

test('Ignore leaves the runaway running, and it does not speak again', { skip: skipped ?? false }, async (t) => {
  const found = await runawayOrSkip(t);
  if (!found) return;
  const { pid, call } = found;
  await choose(call.id, 'ignore');
  await sleep(3000);
  assert.ok(alive(pid), 'ignored, yet it was signalled');
  assert.equal((await allCalls()).filter((c) => c.summary === call.summary).length, 1);
  process.kill(pid, 'SIGKILL');
});
