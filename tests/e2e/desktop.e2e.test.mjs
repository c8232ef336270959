// The real kuv-desktop under Xvfb with a tray host, driven through its own web engine.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import {
  DesktopSession, alive, bridgeCalls, clickTray, descendants, findWindows, pageFor as findPage,
  pointAtTray, sleep, trayIcon, waitFor, windowGeometry, xdotool,
} from './harness.mjs';

const run = promisify(execFile);
const BINARY = process.env.KUV_DESKTOP;
const HELPER = process.env.KUV_X11_HELPER;
const ARTIFACTS = process.env.KUV_TEST_ARTIFACTS ?? join(process.cwd(), 'test-artifacts');
const MAIN_TITLE = 'Z.I.Z. \u2014 Control Deck';
const POPOUT_TITLE = 'KUV Systray';

const session = new DesktopSession();
let browser;
const pages = {};

// A project whose git checks take seconds: a `git` on PATH that sleeps stands in for a slow
// repository, so a measurement of it keeps a pool thread busy while the GUI must stay free.
function makeSlowProject() {
  const bin = join(session.home, 'slow-bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'git'), '#!/bin/sh\nsleep 2\nexit 1\n');
  chmodSync(join(bin, 'git'), 0o755);
  const project = join(session.home, 'slowproj');
  mkdirSync(join(project, '.git'), { recursive: true });
  mkdirSync(join(project, 'node_modules', 'dep'), { recursive: true });
  writeFileSync(join(project, 'package.json'), '{}');
  writeFileSync(join(project, 'node_modules', 'dep', 'blob.bin'), Buffer.alloc(2 * 1024 * 1024, 7));
  return { bin, project };
}

const pageFor = (file) => findPage(browser, file);

const invoke = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.__KUV__.invoke(c, a).then(
    (value) => ({ ok: true, value }), (error) => ({ ok: false, error })), [cmd, args]);

async function visible(title) {
  return (await findWindows(title, true)).length > 0;
}

// The default browser as the desktop knows it (mimeapps.list, through xdg-open): a script that
// only notes the addresses it was given.
function makeFakeBrowser() {
  const script = join(session.home, 'fake-browser');
  writeFileSync(script, '#!/bin/sh\nprintf "%s\\n" "$1" >> "$HOME/opened-urls"\n');
  chmodSync(script, 0o755);
  const apps = join(session.home, '.local', 'share', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'kuv-test-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test browser', `Exec=${script} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', '',
  ].join('\n'));
  mkdirSync(join(session.home, '.config'), { recursive: true });
  writeFileSync(join(session.home, '.config', 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=kuv-test-browser.desktop',
    'x-scheme-handler/https=kuv-test-browser.desktop', '',
  ].join('\n'));
}

const openedUrls = () => {
  const file = join(session.home, 'opened-urls');
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
};

before(async () => {
  assert.ok(BINARY, 'KUV_DESKTOP names the kuv-desktop binary');
  mkdirSync(ARTIFACTS, { recursive: true });
  const slow = makeSlowProject();
  session.slowProject = slow.project;
  makeFakeBrowser();
  await session.startTray();
  await session.startApp({
    binary: BINARY,
    // A hidden page is discarded after 8 s here (minutes in normal use), so a test sees it.
    env: { PATH: `${slow.bin}:${process.env.PATH}`, XDG_CURRENT_DESKTOP: '', KUV_DISCARD_HIDDEN_AFTER: '8' },
  });
  browser = await chromium.connectOverCDP(session.endpoint, { noDefaults: true });
  pages.main = await pageFor('index.html');
  await pages.main.waitForFunction(() => window.__KUV__ !== undefined, null, { timeout: 30000 });
});

after(async () => {
  await browser?.close().catch(() => {});
  await session.cleanup();
});

const popoutShown = () => visible(POPOUT_TITLE);

test('at start only main shows; the popout is made on first use, toggled on release', async () => {
  assert.equal(await pages.main.evaluate(() => window.__KUV__.window), 'main');
  assert.equal(await pages.main.evaluate(() => window.location.origin), 'kuv://app');
  await waitFor('the main window', () => visible(MAIN_TITLE));
  assert.deepEqual(await findWindows(POPOUT_TITLE), [], 'no popout window before first use');
  assert.ok(browser.contexts().flatMap((c) => c.pages()).every((p) => !p.url().endsWith('/popout.html')));
  const [mainId] = await findWindows(MAIN_TITLE, true);
  const g = await windowGeometry(mainId);
  assert.deepEqual([g.width, g.height], [960, 700]);
  const { stdout: hints } = await run('xprop', ['-id', mainId, 'WM_NORMAL_HINTS']);
  assert.match(hints, /minimum size: 840 by 600/);

  // The press does nothing; the release shows the popout.
  await pointAtTray();
  await xdotool('mousedown', '1');
  await sleep(600);
  assert.equal(await popoutShown(), false, 'a press alone does not toggle');
  await xdotool('mouseup', '1');
  await waitFor('the popout', popoutShown, 20000);
  pages.popout = await pageFor('popout.html');
  await pages.popout.waitForFunction(() => window.__KUV__ !== undefined, null, { timeout: 30000 });
  assert.equal(await pages.popout.evaluate(() => window.__KUV__.window), 'popout');
});

test('invoke round trips through the command surface and rejects with its messages', async () => {
  const path = await invoke(pages.main, 'kuv_get_quarantine_path');
  assert.ok(path.ok, JSON.stringify(path));
  assert.equal(path.value, join(session.home, '.kuv', 'quarantine'));

  assert.deepEqual(await invoke(pages.main, 'kuv_nope'),
    { ok: false, error: 'command kuv_nope not found' });
  const badPid = await invoke(pages.main, 'kuv_thaw_process', { pid: -1 });
  assert.equal(badPid.ok, false);
  assert.match(badPid.error, /^invalid args `pid` for command `kuv_thaw_process`: /);
  const badDir = await invoke(pages.popout, 'kuv_scan', { targetDir: 5 });
  assert.match(badDir.error, /^invalid args `targetDir` for command `kuv_scan`: invalid type/);
  const missing = await invoke(pages.main, 'kuv_chill_process', { pid: 42 });
  assert.match(missing.error, /missing required key freezeOnly/);
});

test('replies of one page never reach the other', async () => {
  // Spy on what arrives over each page's channel.
  for (const page of Object.values(pages)) {
    await page.evaluate(() => {
      window.__seen = [];
      const transport = qt.webChannelTransport;
      const original = transport.onmessage;
      transport.onmessage = (message) => { window.__seen.push(String(message.data)); original(message); };
    });
  }
  const [fromMain, fromPopout] = await Promise.all([
    invoke(pages.main, 'kuv_marker_from_main'),
    invoke(pages.popout, 'kuv_marker_from_popout'),
  ]);
  assert.equal(fromMain.error, 'command kuv_marker_from_main not found');
  assert.equal(fromPopout.error, 'command kuv_marker_from_popout not found');
  const seenMain = (await pages.main.evaluate(() => window.__seen)).join('\n');
  const seenPopout = (await pages.popout.evaluate(() => window.__seen)).join('\n');
  assert.match(seenMain, /kuv_marker_from_main/);
  assert.doesNotMatch(seenMain, /kuv_marker_from_popout/);
  assert.match(seenPopout, /kuv_marker_from_popout/);
  assert.doesNotMatch(seenPopout, /kuv_marker_from_main/);
});

test('the GUI answers close_popout while a slow command runs', async () => {
  await pages.main.evaluate((dir) => {
    window.__slow = 'pending';
    window.__KUV__.invoke('kuv_measure_sludge', { targetDir: dir })
      .then(() => { window.__slow = 'done'; }, () => { window.__slow = 'done'; });
  }, session.slowProject);
  await sleep(300); // let the measurement reach its git run
  assert.deepEqual(await invoke(pages.main, 'close_popout'), { ok: true, value: null });
  assert.equal(await pages.main.evaluate(() => window.__slow), 'pending');
  await pages.main.waitForFunction(() => window.__slow === 'done', null, { timeout: 60000 });
});

test('a tray click shows the popout under the icon; quick clicks act once; Esc puts it away', async (t) => {
  const icon = await waitFor('the tray icon', trayIcon);
  await clickTray(1);
  await waitFor('the popout', () => visible(POPOUT_TITLE), 10000);
  const [popoutId] = await findWindows(POPOUT_TITLE, true);
  const g = await windowGeometry(popoutId);
  assert.deepEqual([g.width, g.height], [380, 560]);
  // 170 left of the icon and 4 below it (the tray sits mid-screen, so it fits as placed).
  assert.deepEqual([g.x, g.y], [icon.x - 170, icon.y + icon.height + 4]);
  const { stdout: hints } = await run('xprop', ['-id', popoutId, 'WM_NORMAL_HINTS']);
  assert.match(hints, /minimum size: 380 by 560/);
  assert.match(hints, /maximum size: 380 by 560/);
  const { stdout: state } = await run('xprop', ['-id', popoutId, '_NET_WM_STATE']);
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(state, /_NET_WM_STATE_ABOVE/);

  await run(HELPER, ['screenshot', join(ARTIFACTS, 'desktop-windows-and-tray.png')]);

  // Three clicks 60 ms apart, the second one a double click for the window system: the first
  // hides the popout, the other two fall within the debounce interval of the one before.
  await sleep(300);
  await pointAtTray();
  const started = Date.now();
  await xdotool('click', '--repeat', '3', '--delay', '60', '1');
  const took = Date.now() - started;
  await sleep(800);
  if (took > 400) {
    t.diagnostic(`the clicks took ${took} ms to send: too slow a machine here to judge the debounce`);
    await invoke(pages.main, 'close_popout');
  } else {
    assert.equal(await popoutShown(), false, 'a quick burst of clicks toggles once');
  }

  // Esc closes it; a click at least 250 ms after the last one shows it again.
  await sleep(300);
  await clickTray(1);
  await waitFor('the popout', popoutShown, 10000);
  await xdotool('key', 'Escape');
  await waitFor('Esc to hide the popout', async () => !(await popoutShown()), 10000);
});

test('links: web links leave for the default browser, the page never leaves its origin', async () => {
  const page = pages.main;
  const start = page.url();
  await page.evaluate(() => {
    const links = [
      ['blank', 'https://example.com/new-window', '_blank'],
      ['same', 'http://example.com/same-window', ''],
      ['file', 'file:///etc/hostname', '_blank'],
    ];
    links.forEach(([id, href, target], i) => {
      const a = document.createElement('a');
      a.id = `kuv-test-${id}`;
      a.href = href;
      if (target) a.target = target;
      a.textContent = id;
      a.style.cssText = `position:fixed;left:${20 + 90 * i}px;top:20px;z-index:2147483647;padding:8px;background:#fff`;
      document.body.append(a);
    });
  });
  await page.click('#kuv-test-blank', { force: true, noWaitAfter: true });
  await waitFor('the new-window link in the browser', () => openedUrls().includes('https://example.com/new-window'), 10000);
  await page.click('#kuv-test-file', { force: true, noWaitAfter: true });
  await page.click('#kuv-test-same', { force: true, noWaitAfter: true });
  await waitFor('the same-window link in the browser', () => openedUrls().includes('http://example.com/same-window'), 10000);
  await sleep(500);
  assert.deepEqual(openedUrls(), ['https://example.com/new-window', 'http://example.com/same-window']);
  assert.equal(page.url(), start);
  assert.equal(await page.evaluate(() => window.__KUV__.window), 'main');
  await page.evaluate(() => document.querySelectorAll('[id^=kuv-test-]').forEach((a) => a.remove()));
});

test('closing main hides it; the tray menu brings the same page back', async () => {
  await pages.main.evaluate(() => { window.__stateMarker = 'kept'; });
  await closeMain();
  assert.ok(alive(session.app.pid));

  await sleep(300);
  await clickTray(3); // opens the menu, never the popout
  await sleep(500);
  assert.equal(await visible(POPOUT_TITLE), false);
  await xdotool('key', 'Down', 'Return'); // "Show Control Deck"
  await waitFor('main to come back', () => visible(MAIN_TITLE), 30000);
  assert.equal(await pages.main.evaluate(() => window.__stateMarker), 'kept');
});

async function closeMain() {
  // WORKAROUND: on a bare Xvfb an early WM_DELETE_WINDOW now and then never reaches Qt's close
  // handling; a window manager would simply be asked again. A loaded machine may take its time:
  // up to a minute, every visible window of that title found afresh each time.
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && (await visible(MAIN_TITLE))) {
    for (const id of await findWindows(MAIN_TITLE, true)) await run(HELPER, ['close', id]);
    await waitFor('main to hide', async () => !(await visible(MAIN_TITLE)), 5000).catch(() => {});
  }
  assert.equal(await visible(MAIN_TITLE), false, 'main is hidden after a close request');
}

async function showMainFromTray(app = session.app) {
  // On a loaded machine the menu may open after the keys were sent, or the pages' process may
  // take long to start: the person would open the menu again. Up to a minute.
  const deadline = Date.now() + 60000;
  for (let shown = false; !shown;) {
    await sleep(300);
    await clickTray(3);
    await sleep(500);
    await xdotool('key', 'Down', 'Return'); // "Show Control Deck"
    shown = await waitFor('main to come back', () => visible(MAIN_TITLE), 15000).then(() => true, (error) => {
      if (Date.now() > deadline) throw new Error(`${error.message}; the app said:\n${app.output.slice(-6000)}`);
      return false;
    });
    if (!shown) await xdotool('key', 'Escape'); // a menu that opened late
  }
}

const callsOf = (label, cmd) => bridgeCalls(session.app, label).filter((l) => l.endsWith(` ${cmd}`)).length;

test('hidden windows call nothing: their pages rest, are discarded and wake where they were', async () => {
  await pages.main.evaluate(() => document.querySelector('#nav-processes').click());
  await sleep(300);
  await clickTray(1);
  await waitFor('the popout', popoutShown, 10000);
  const polled = callsOf('main', 'kuv_get_active_processes');
  await waitFor('the process list polling', () => callsOf('main', 'kuv_get_active_processes') >= polled + 2, 20000);
  await waitFor('the popout polling memory', () => callsOf('popout', 'kuv_get_memory_stats') >= 1, 20000);

  const mark = session.app.output.length;
  const since = () => session.app.output.slice(mark);
  await xdotool('key', 'Escape');
  await waitFor('the popout to hide', async () => !(await popoutShown()), 10000);
  await closeMain();
  await sleep(1000); // a reply still on its way may start no new call

  const calls = () => bridgeCalls(session.app, 'main').length + bridgeCalls(session.app, 'popout').length;
  const atRest = calls();
  await sleep(7000); // more than both polling intervals
  assert.equal(calls(), atRest, 'no command is called while both windows are hidden');

  // Attached developer tools keep a page running: let go of them, and the pages rest.
  await browser.close();
  await waitFor('both pages to freeze, then main to be discarded', () => since().includes('kuv.page: main frozen') &&
    since().includes('kuv.page: popout frozen') && since().includes('kuv.page: main discarded'), 60000)
    .catch((error) => { throw new Error(`${error.message}; the app said:\n${since()}`); });
  assert.equal(calls(), atRest, 'no command is called while both windows are hidden');
  const beforeShow = callsOf('main', 'kuv_get_active_processes');
  await showMainFromTray();
  browser = await chromium.connectOverCDP(session.endpoint, { noDefaults: true });
  // The reloaded page comes back on the view it showed and polls again.
  await waitFor('the process list polling again',
    () => callsOf('main', 'kuv_get_active_processes') > beforeShow, 30000);
  pages.main = await waitFor('the reloaded page', async () => {
    for (const page of browser.contexts().flatMap((c) => c.pages())) {
      if (!page.url().includes('/index.html')) continue;
      const ready = await page.evaluate(() => window.__KUV__ !== undefined && location.hash).catch(() => null);
      if (ready) return page;
    }
    return null;
  }, 30000);
  assert.equal(await pages.main.evaluate(() => location.hash), '#processes');
});

test('remembered for the next run: theme, last scan, window size and place', async () => {
  await pages.main.evaluate(() => {
    const select = document.querySelector('.theme-picker select');
    select.value = 'light';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  mkdirSync(join(session.home, 'empty-folder'), { recursive: true });
  const scanned = await invoke(pages.main, 'kuv_scan', { targetDir: join(session.home, 'empty-folder') });
  assert.ok(scanned.ok, JSON.stringify(scanned));
  await waitFor('the main window', () => visible(MAIN_TITLE));
  const [mainId] = await findWindows(MAIN_TITLE, true);
  await xdotool('windowsize', mainId, '1010', '730');
  await xdotool('windowmove', mainId, '60', '50');
  await waitFor('the new size and place', async () => {
    const g = await windowGeometry(mainId);
    return g.width === 1010 && g.x === 60 && g.y === 50;
  }, 10000);
});

test('quit from the tray menu ends the app with code 0 and no web engine process left', async () => {
  const engine = descendants(session.app.pid);
  assert.ok(engine.length > 0, 'the web engine runs in child processes');
  await clickTray(3);
  await sleep(500);
  await xdotool('key', 'Up', 'Return'); // the last item, "Quit KUV"
  const exit = await Promise.race([session.app.exited, sleep(20000).then(() => null)]);
  assert.deepEqual(exit, { code: 0, signal: null }, session.app.output);
  await waitFor('the web engine processes to end', () => engine.every((pid) => !alive(pid)), 10000);
});

test('a restart finds the theme, the last scan and the window size and place kept', async () => {
  const again = new DesktopSession(session.home);
  let againBrowser;
  try {
    await again.startApp({ binary: BINARY, env: { XDG_CURRENT_DESKTOP: '' } });
    againBrowser = await chromium.connectOverCDP(again.endpoint, { noDefaults: true });
    const main = await findPage(againBrowser, 'index.html');
    await main.waitForFunction(() => document.querySelector('nav[aria-label="Views"]'), null, { timeout: 30000 })
      .catch(async (error) => {
        throw new Error(`${error.message}\n${await main.content().catch(() => '')}\n${again.app.output}`);
      });
    assert.equal(await main.evaluate(() => document.documentElement.dataset.theme), 'light');
    await main.waitForFunction(() => document.querySelector('[data-testid="reclaimable"]'), null, { timeout: 30000 });
    await waitFor('the main window', () => visible(MAIN_TITLE));
    const [mainId] = await findWindows(MAIN_TITLE, true);
    const g = await windowGeometry(mainId);
    assert.deepEqual([g.width, g.height, g.x, g.y], [1010, 730, 60, 50]);
  } finally {
    await againBrowser?.close().catch(() => {});
    await again.cleanup();
  }
});

test('in development mode without a server the window says what is missing', async (t) => {
  const busy = await new Promise((resolve) => {
    const socket = createConnection(1420, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
  if (busy) {
    t.skip('a development server runs on port 1420 here');
    return;
  }
  const dev = new DesktopSession();
  let devBrowser;
  try {
    await dev.startApp({ binary: BINARY, env: { KUV_DEV: '1' } });
    devBrowser = await chromium.connectOverCDP(dev.endpoint, { noDefaults: true });
    const text = await waitFor('the load message', async () => {
      for (const page of devBrowser.contexts().flatMap((c) => c.pages())) {
        const body = await page.evaluate(() => document.body?.innerText ?? '');
        if (body.includes('could not load')) return body;
      }
      return null;
    });
    assert.match(text, /http:\/\/localhost:1420\/(index|popout)\.html/);
    assert.match(text, /development server does not answer on port 1420/);
    await waitFor('the main window', () => visible(MAIN_TITLE));
  } finally {
    await devBrowser?.close().catch(() => {});
    await dev.cleanup();
  }
});

test('started hidden, as at login: a tray icon without a web engine until a window is shown, and again once both rest', async () => {
  const hidden = new DesktopSession();
  let hiddenBrowser;
  const pagesOf = (file) => findPage(hiddenBrowser, file);
  const engine = () => descendants(hidden.app.pid).filter(alive);
  try {
    // The pointer away from where the icon appears: resting on the icon starts the pages process.
    await xdotool('mousemove', '640', '700');
    await hidden.startApp({
      binary: BINARY,
      args: ['--hidden'],
      env: { XDG_CURRENT_DESKTOP: '', KUV_DISCARD_HIDDEN_AFTER: '2' },
      waitForEngine: false,
    });
    await waitFor('the tray icon', trayIcon, 30000);
    await sleep(2000);
    assert.equal(await visible(MAIN_TITLE), false, 'no Control Deck on a hidden start');
    assert.equal(await visible(POPOUT_TITLE), false);
    assert.deepEqual(engine(), [], 'no process below the tray before a window is shown');

    // The menu opened starts the pages process ahead of a show; left unused, it ends again.
    await clickTray(3);
    await waitFor('a pages process started ahead of a show', () => engine().length > 0, 20000);
    await sleep(500);
    await xdotool('key', 'Escape');
    await waitFor('the unused pages process to end', () => engine().length === 0, 60000)
      .catch((error) => { throw new Error(`${error.message}; the app said:\n${hidden.app.output}`); });
    assert.equal(await visible(MAIN_TITLE), false, 'the menu alone shows no window');
    assert.equal(await visible(POPOUT_TITLE), false);

    // A click shows the popout: the pages process starts for it, and its page works.
    await clickTray(1);
    await waitFor('the popout', popoutShown, 30000);
    await hidden.waitForEngine();
    hiddenBrowser = await chromium.connectOverCDP(hidden.endpoint, { noDefaults: true });
    const popout = await pagesOf('popout.html');
    await popout.waitForFunction(() => window.__KUV__ !== undefined, null, { timeout: 30000 });
    assert.equal((await invoke(popout, 'kuv_get_quarantine_path')).value,
      join(hidden.home, '.kuv', 'quarantine'));

    // The Deck from the tray menu, in the same pages process.
    const before = engine();
    await showMainFromTray(hidden.app);
    const main = await pagesOf('index.html');
    await main.waitForFunction(() => window.__KUV__ !== undefined, null, { timeout: 30000 });
    assert.deepEqual(await invoke(main, 'kuv_nope'), { ok: false, error: 'command kuv_nope not found' });
    assert.ok(before.every((pid) => alive(pid)), 'the same pages process shows both windows');

    // Both put away, and no developer tools attached: the pages rest and their process ends.
    await clickTray(1);
    await waitFor('the popout to hide', async () => !(await popoutShown()), 10000);
    await closeMain();
    await hiddenBrowser.close();
    hiddenBrowser = undefined;
    await waitFor('the pages process to end once both windows rest', () => engine().length === 0, 60000)
      .catch((error) => { throw new Error(`${error.message}; the app said:\n${hidden.app.output}`); });
    assert.ok(alive(hidden.app.pid), 'the tray stays');

    // Shown again from rest: a new pages process, and the popout works as before.
    await sleep(300);
    await clickTray(1);
    await waitFor('the popout again', popoutShown, 30000);
    await hidden.waitForEngine();
    hiddenBrowser = await chromium.connectOverCDP(hidden.endpoint, { noDefaults: true });
    const again = await pagesOf('popout.html');
    await again.waitForFunction(() => window.__KUV__ !== undefined, null, { timeout: 30000 });
    assert.equal((await invoke(again, 'kuv_get_quarantine_path')).ok, true);

    // Quit ends the tray and everything below it.
    const running = engine();
    assert.ok(running.length > 0);
    await hiddenBrowser.close();
    hiddenBrowser = undefined;
    await clickTray(3);
    await sleep(500);
    await xdotool('key', 'Up', 'Return'); // the last item, "Quit KUV"
    const exit = await Promise.race([hidden.app.exited, sleep(20000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null }, hidden.app.output);
    await waitFor('every process of the app to end', () => running.every((pid) => !alive(pid)), 10000);
  } finally {
    await hiddenBrowser?.close().catch(() => {});
    await hidden.cleanup();
  }
});
