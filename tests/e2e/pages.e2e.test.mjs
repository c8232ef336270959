// The Control Deck and popout pages in the real kuv-desktop under Xvfb, against a temp HOME with
// a stale project, a flagged launch agent and a vault holding one item.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readFileSync,
  realpathSync,
  rmSync,
  truncateSync,
  utimesSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { DesktopSession, alive, clickTray, findWindows, waitFor, xdotool } from './harness.mjs';

const BINARY = process.env.KUV_DESKTOP;
const ARTIFACTS = join(process.env.KUV_TEST_ARTIFACTS ?? join(process.cwd(), 'test-artifacts'), 'pages');
const MAIN_TITLE = 'Z.I.Z. \u2014 Control Deck';
const README_SHOTS = process.env.KUV_README_SHOTS;
const MB = 1048576;

const session = new DesktopSession();
let browser;
let main;
let popout;
const fixture = {};
const started = [];

function buildFixture(home) {
  // A project untouched for 400 days whose node_modules holds a sparse 400 MB file.
  const project = join(home, 'dev', 'old-site');
  const modules = join(project, 'node_modules');
  mkdirSync(join(modules, 'left-pad'), { recursive: true });
  writeFileSync(join(project, 'package.json'), '{}');
  const blob = join(modules, 'left-pad', 'blob.bin');
  writeFileSync(blob, '');
  truncateSync(blob, 400 * MB);
  const old = new Date(Date.now() - 400 * 86400 * 1000);
  utimesSync(modules, old, old);
  // A second stale project, whose build folder the person leaves out of the sweep.
  const api = join(home, 'dev', 'old-api');
  const target = join(api, 'target');
  mkdirSync(join(target, 'debug'), { recursive: true });
  writeFileSync(join(api, 'Cargo.toml'), '');
  const build = join(target, 'debug', 'app.bin');
  writeFileSync(build, '');
  truncateSync(build, 320 * MB);
  utimesSync(target, old, old);
  // A project worked on today: its dependencies are found but kept.
  const fresh = join(home, 'dev', 'fresh-app', 'node_modules');
  mkdirSync(fresh, { recursive: true });
  writeFileSync(join(fresh, 'dep.bin'), '');
  truncateSync(join(fresh, 'dep.bin'), 2 * MB);

  // A launch agent whose program does not exist.
  const agents = join(home, 'Library', 'LaunchAgents');
  mkdirSync(agents, { recursive: true });
  const plist = join(agents, 'com.example.orphan.plist');
  writeFileSync(
    plist,
    `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>Label</key><string>com.example.orphan</string>
  <key>Program</key><string>${home}/gone/updater</string>
  <key>RunAtLoad</key><true/>
</dict></plist>
`,
  );

  // A vault with one item, moved from a folder that no longer exists.
  const vault = join(home, '.kuv', 'quarantine');
  const id = '20250101_000000_old-cache';
  mkdirSync(join(vault, id), { recursive: true });
  writeFileSync(join(vault, id, 'data.bin'), 'cache!');
  const restoreTo = join(home, 'restored', 'old-cache');
  const entry = {
    id,
    original_path: restoreTo,
    quarantine_path: join(vault, id),
    timestamp: '2025-01-01T00:00:00+00:00',
    size_bytes: 6,
    item_type: 'process_associated_cache',
  };
  writeFileSync(join(vault, 'manifest.json'), JSON.stringify({ entries: [entry] }, null, 2));
  Object.assign(fixture, { modules, target, fresh, plist, restoreTo, vaultId: id });
}

/** A folder "held-up" whose repository git answers only after a minute, like a cold disk. */
function holdUpFixture(home) {
  const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  const bin = join(home, '.slow-bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(
    join(bin, 'git'),
    `#!/bin/sh
case "$*" in *held-up*) sleep 60 ;; esac
exec '${realGit}' "$@"
`,
  );
  chmodSync(join(bin, 'git'), 0o755);
  return `${bin}:${process.env.PATH}`;
}

/** A repository with a 2 MB build folder under `root`, asked about through the slow git. */
function heldUpRepo(root) {
  const repo = join(root, 'held-up');
  mkdirSync(join(repo, '.git'), { recursive: true });
  mkdirSync(join(repo, 'target'), { recursive: true });
  writeFileSync(join(repo, 'target', 'out.bin'), '');
  truncateSync(join(repo, 'target', 'out.bin'), 2 * MB);
  return repo;
}

/** A `node` process of ours with one child, both idle. */
function startProcessTree() {
  const parent = spawn(
    process.execPath,
    [
      '-e',
      `const c = require('child_process').spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
       console.log(c.pid); setInterval(() => {}, 1000);`,
    ],
    { stdio: ['ignore', 'pipe', 'ignore'] },
  );
  started.push(parent);
  return new Promise((resolve) => {
    parent.stdout.once('data', (d) => {
      const child = Number(String(d).trim());
      started.push({ pid: child, kill: (s) => process.kill(child, s) });
      resolve({ parent: parent.pid, child });
    });
  });
}

async function pageFor(file) {
  return waitFor(`the page ${file}`, async () => {
    for (const context of browser.contexts()) {
      for (const page of context.pages()) {
        if (new URL(page.url()).pathname === `/${file}`) return page;
      }
    }
    return null;
  });
}

// The web engine is Chromium 102, older than what Playwright's actionability checks expect, so
// the tests act through the DOM themselves and wait with waitForFunction.
async function shot(page, name, readmeName) {
  try {
    await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), timeout: 10000 });
    // scripts/update-screenshots.sh asks for the README's pictures as well.
    if (readmeName && README_SHOTS) {
      await page.screenshot({ path: join(README_SHOTS, `${readmeName}.png`), timeout: 10000 });
    }
  } catch (error) {
    console.log(`screenshot ${name} not taken: ${error.message}`);
  }
}

function waitDom(page, what, predicate, arg, timeout = 30000) {
  return page.waitForFunction(predicate, arg, { timeout, polling: 100 }).catch((error) => {
    throw new Error(`timed out waiting for ${what}: ${error.message}`);
  });
}

const text = (page, selector) =>
  page.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, selector);

/** Clicks the button whose trimmed text is `label` inside the first element matching `scope`. */
async function clickButton(page, scope, label) {
  await waitDom(page, `button ${label}`, ([sc, l]) => {
    const root = document.querySelector(sc);
    return [...(root?.querySelectorAll('button') ?? [])].some((b) => b.textContent.trim() === l && !b.disabled);
  }, [scope, label]);
  await page.evaluate(([sc, l]) => {
    const root = document.querySelector(sc);
    [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === l && !b.disabled).click();
  }, [scope, label]);
}

async function click(page, selector) {
  await waitDom(page, selector, (sel) => document.querySelector(sel) !== null, selector);
  await page.evaluate((sel) => document.querySelector(sel).click(), selector);
}

async function fill(page, selector, value) {
  await page.evaluate(([sel, v]) => {
    const input = document.querySelector(sel);
    input.value = v;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, [selector, value]);
}

function waitText(page, what, selector, pattern, timeout = 30000) {
  return waitDom(
    page,
    what,
    ([sel, source, flags]) => new RegExp(source, flags).test(document.querySelector(sel)?.textContent ?? ''),
    [selector, pattern.source, pattern.flags],
    timeout,
  );
}

async function openView(id) {
  await click(main, `#nav-${id}`);
  await waitDom(main, `the ${id} view`, (v) => !document.querySelector(`#${v}-title`)?.closest('[hidden]'), id);
}

const VIEW = (id) => `section[aria-labelledby="${id}-title"]`;

/** Whether `path` is shown inside `scope` (paths are shortened on screen; the title keeps them whole). */
const shownPath = (page, scope, path) =>
  page.evaluate(([sc, p]) => [...document.querySelectorAll(`${sc} .path`)].some((e) => e.title === p), [scope, path]);

/** How the row of `path` inside `scope` shows: greyed, its checkbox off, and the reason given. */
const keptRow = (scope, path) =>
  main.evaluate(([sc, p]) => {
    const row = [...document.querySelectorAll(`${sc} tbody tr`)].find((r) => r.querySelector('.path')?.title === p);
    return row && {
      locked: row.classList.contains('locked'),
      disabled: row.querySelector('input').disabled,
      reason: row.querySelector('.locked-reason')?.textContent,
    };
  }, [scope, path]);
const KEPT_TODAY = { locked: true, disabled: true, reason: 'Kept: recently active' };

before(async () => {
  assert.ok(BINARY, 'KUV_DESKTOP names the kuv-desktop binary');
  mkdirSync(ARTIFACTS, { recursive: true });
  buildFixture(session.home);
  const path = holdUpFixture(session.home);
  await session.startTray();
  await session.startApp({ binary: BINARY, env: { PATH: path } });
  browser = await chromium.connectOverCDP(session.endpoint, { noDefaults: true });
  main = await pageFor('index.html');
  await waitDom(main, 'the Control Deck', () => document.querySelector('nav[aria-label="Views"]') !== null);
  // The popout is made on first use: a click on the tray icon.
  await waitFor('the tray icon', async () => {
    await clickTray(1);
    return waitFor('the popout', async () => (await findWindows('KUV Systray', true)).length > 0, 5000)
      .catch(() => false);
  }, 60000, 400);
  popout = await pageFor('popout.html');
  await waitDom(popout, 'the popout', () => document.querySelector('.popout') !== null);
});

after(async () => {
  for (const p of started) {
    try {
      p.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
  await browser?.close().catch(() => {});
  await session.cleanup();
});

test('the pages run embedded, without the not-embedded banner', async () => {
  assert.ok(main.url().startsWith('kuv://app/'), main.url());
  assert.equal(await text(main, '.banner'), null);
  assert.equal(await text(popout, '.banner'), null);
});

test('the scan shows the fixture and the sweep moves it', async () => {
  await openView('overview');
  await shot(main, 'overview-empty');
  // A folder that does not exist is answered before any scan starts; "~" means the home folder.
  await fill(main, '#scan-folder', '~/no-such-folder');
  await click(main, '[data-testid="scan"]');
  await waitText(main, 'the missing-folder message', '#scan-folder-error', /^No such folder: ~\/no-such-folder$/);
  assert.equal(await text(main, '[data-testid="reclaimable"]'), null, 'no scan ran');
  await fill(main, '#scan-folder', '~/dev');
  await click(main, '[data-testid="scan"]');
  await waitDom(main, 'the scan report', () => document.querySelector('[data-testid="reclaimable"]'), null, 120000);
  assert.equal(await text(main, '[data-testid="reclaimable"]'), '720.0 MiB');
  assert.equal(
    await main.evaluate(() => document.querySelector('[data-testid="reclaimable"]').title),
    '754,974,720 bytes',
  );
  assert.equal(await text(main, '[data-testid="security-count"]'), '1');
  const overview = await text(main, VIEW('overview'));
  assert.ok(await shownPath(main, VIEW('overview'), fixture.modules), overview);
  assert.ok(overview.includes('~/dev/old-site/node_modules'), 'paths below home read "~/…"');
  // The fixture's projects have no repository: the pages say so in their own words.
  assert.match(overview, /No git repository; folder untouched for \d+ days/);
  assert.match(overview, /com\.example\.orphan/);
  // launchd never runs on Linux, and the pages say so in their own words.
  assert.match(overview, /A macOS launchd job, which this system never runs: its program '[^']+' does not exist\./);
  assert.deepEqual(await keptRow(VIEW('overview'), fixture.fresh), KEPT_TODAY);
  await shot(main, 'overview-scanned', 'control-deck-overview');

  // The popout shows the same report, also after it reloads.
  await waitText(popout, 'the popout figures', '[data-testid="popout-reclaimable"]', /^720\.0 MiB$/);
  await popout.reload();
  await waitText(popout, 'the popout figures', '[data-testid="popout-reclaimable"]', /^720\.0 MiB$/);

  const zombies = Number(await text(main, '[data-testid="zombie-count"]'));
  if (zombies > 0) {
    // The sweep would ask those processes of the machine, not ours, to close.
    console.log(`sweep skipped: the machine has ${zombies} zombie process(es) of its own`);
    return;
  }
  // Leave the smaller project's build folder out: only the chosen rows reach the sweep.
  const sludgeRows = `${VIEW('overview')} table[aria-label="Build artefacts"] tbody tr`;
  await main.evaluate(([sel, path]) => {
    const row = [...document.querySelectorAll(sel)].find((r) => r.querySelector('.path').title === path);
    row.querySelector('input[type="checkbox"]').click();
  }, [sludgeRows, fixture.target]);
  await click(main, '[data-testid="sweep"]');
  await waitDom(main, 'the sweep confirmation', () => document.querySelector('[role="dialog"]'));
  const plan = await text(main, '[role="dialog"]');
  assert.match(plan, /Move 1 folder into the vault/);
  assert.equal(await shownPath(main, '[role="dialog"]', fixture.target), false, plan);
  assert.ok(await shownPath(main, '[role="dialog"]', fixture.modules), plan);
  assert.ok(await shownPath(main, '[role="dialog"]', fixture.plist), plan);
  await shot(main, 'overview-sweep-confirmation');
  await clickButton(main, '[role="dialog"]', 'Sweep');
  await waitText(main, 'the sweep report', VIEW('overview'), /Sweep done: moved 2 items into the vault/, 120000);
  assert.equal(existsSync(fixture.modules), false);
  assert.equal(existsSync(fixture.plist), false);
  assert.equal(existsSync(join(fixture.target, 'debug', 'app.bin')), true, 'the folder left out stays');
  // Both windows drop what the sweep moved: no stale total, row or count anywhere; the folder
  // left out is all that remains.
  await waitText(main, 'the revised total', '[data-testid="reclaimable"]', /^320\.0 MiB$/);
  await waitText(main, 'the revised agent count', '[data-testid="security-count"]', /^0$/);
  await waitText(popout, 'the popout total', '[data-testid="popout-reclaimable"]', /^320\.0 MiB$/);
  const swept = await text(main, VIEW('overview'));
  assert.equal(await shownPath(main, VIEW('overview'), fixture.modules), false, swept);
  assert.doesNotMatch(swept, /com\.example\.orphan/);
  await openView('security');
  await waitText(main, 'no flagged agent left', VIEW('security'), /Nothing flagged in/);
  await openView('overview');
  await shot(main, 'overview-swept');
});

test('Browse… opens the desktop folder dialog, and closing it leaves the field as it was', async () => {
  await openView('overview');
  await fill(main, '#scan-folder', '~/dev');
  await clickButton(main, VIEW('overview'), 'Browse…');
  const shown = await waitFor('the folder dialog', async () => {
    const ids = await findWindows('Choose a folder', true);
    return ids.length > 0 && ids;
  }, 15000);
  // Escape, as a person would close it (typed into the dialog through the X server).
  await xdotool('windowfocus', '--sync', shown[0]);
  await xdotool('key', '--clearmodifiers', 'Escape');
  await waitFor('the folder dialog to close', async () => (await findWindows('Choose a folder', true)).length === 0, 10000);
  assert.equal(await main.evaluate(() => document.querySelector('#scan-folder').value), '~/dev');
  assert.equal(await text(main, '#scan-folder-error'), null);
});

test('the vault lists its items newest first and restores one', async () => {
  await openView('vault');
  const rows = 'table[aria-label="Quarantined items"] tbody tr';
  await waitDom(main, 'the vault rows', (sel) => document.querySelector(sel), rows);
  const paths = await main.evaluate(
    (sel) => [...document.querySelectorAll(sel)].map((r) => r.querySelector('.path').title),
    rows,
  );
  assert.equal(paths.at(-1), fixture.restoreTo, 'the seeded, oldest entry comes last');
  await shot(main, 'vault');

  await clickButton(main, `${rows}:last-child`, 'Restore…');
  await waitDom(main, 'the restore confirmation', () => document.querySelector('[role="dialog"]'));
  assert.ok(await shownPath(main, '[role="dialog"]', fixture.restoreTo));
  await clickButton(main, '[role="dialog"]', 'Restore');
  await waitText(main, 'the restore', VIEW('vault'), /Restored to /);
  assert.ok((await text(main, VIEW('vault'))).includes(`Restored to ${fixture.restoreTo}.`));
  await waitDom(main, 'the restored row to go', ([sel, id]) =>
    ![...document.querySelectorAll(sel)].some((r) => r.textContent.includes(id)), [rows, fixture.restoreTo]);
  // The notice belongs to the moment: it is gone when the view is shown again.
  await openView('overview');
  await openView('vault');
  assert.doesNotMatch(await text(main, VIEW('vault')), /Restored to /);
  assert.equal(readFileSync(join(fixture.restoreTo, 'data.bin'), 'utf8'), 'cache!');
  const manifest = JSON.parse(readFileSync(join(session.home, '.kuv', 'quarantine', 'manifest.json'), 'utf8'));
  assert.ok(manifest.entries.every((e) => e.id !== fixture.vaultId));
});

test('the process view lists our child process and the inspector shows its tree', async () => {
  const tree = await startProcessTree();
  await openView('processes');
  await fill(main, '#process-filter', String(tree.parent));
  const row = 'table[aria-label="Active processes"] tbody tr';
  await waitText(main, 'our process in the list', row, new RegExp(`^${tree.parent}node`));
  await shot(main, 'processes');
  await click(main, row);
  const inspector = 'aside.inspector';
  await waitText(main, 'the descendant tree', `${inspector} [aria-label="Descendant tree"]`, new RegExp(`PID ${tree.child}\\b`));
  assert.match(await text(main, inspector), /1 descendant/);
  await shot(main, 'inspector');

  await clickButton(main, inspector, 'Pause tree');
  await waitText(main, 'the pause count', `${inspector} .notice`, /^Paused 2 processes\.$/);
  await waitText(main, 'the paused state', `${inspector} h2`, /Paused/);
  await clickButton(main, inspector, 'Resume tree');
  await waitText(main, 'the resume count', `${inspector} .notice`, /^Resumed 2 processes\.$/);
  await waitDom(main, 'the running state', (sel) => !/Paused/.test(document.querySelector(sel).textContent), `${inspector} h2`);
  await clickButton(main, inspector, 'Terminate tree…');
  await clickButton(main, '[role="dialog"]', 'Terminate');
  // The notice of the exit may come first: look for the count among all notices.
  await waitDom(main, 'the terminate count', (sel) => [...document.querySelectorAll(sel)]
    .some((n) => n.textContent === 'Asked 2 processes to close.'), `${inspector} .notice`);
  await waitFor('our processes to end', () => !alive(tree.parent) && !alive(tree.child), 10000);
  // The inspector says the process is gone and offers nothing more to do with it.
  await waitText(main, 'the ended state', `${inspector} h2`, /Ended/);
  assert.ok(await main.evaluate((sel) =>
    [...document.querySelectorAll(`${sel} .actions button`)].every((b) => b.disabled), inspector));
  await click(main, `${inspector} button[aria-label="Close inspector"]`);
});

test('the other views answer from the backend', async () => {
  await openView('sludge');
  await clickButton(main, VIEW('sludge'), 'Measure');
  await waitDom(main, 'the measurement', (sel) => document.querySelector(`${sel} .card`), VIEW('sludge'), 120000);
  // The folder of the project worked on today is listed too, greyed, with why it stays.
  assert.deepEqual(await keptRow(VIEW('sludge'), fixture.fresh), KEPT_TODAY);
  await shot(main, 'sludge');

  await openView('memory');
  await waitDom(main, 'the memory gauge', () => document.querySelector('.memory-gauge'));
  // The machine's own total, as /proc/meminfo has it, not the backend's 16 GiB budget.
  const totalKb = Number(/^MemTotal:\s+(\d+) kB$/m.exec(readFileSync('/proc/meminfo', 'utf8'))[1]);
  const total = `${((totalKb * 1024) / 1073741824).toFixed(2)} GiB`;
  await waitText(main, 'the machine total', `${VIEW('memory')} .memory-gauge`, new RegExp(`used of ${total.replace('.', '\\.')}`));
  assert.match(await text(main, `${VIEW('memory')} .memory-gauge`), /available.*16 GiB budget (Normal|Warning)/s);
  await clickButton(main, VIEW('memory'), "Trim KUV's memory");
  await waitText(main, 'the trim outcome', VIEW('memory'), /KUV's resident memory: [\d.]+ MiB → [\d.]+ MiB\./);
  await shot(main, 'memory');

  await openView('apps');
  await waitDom(main, 'the app list', (sel) => document.querySelector(`${sel} .empty, ${sel} table`), VIEW('apps'));
  await shot(main, 'apps');

  await openView('security');
  await shot(main, 'security');

  // The process list unfiltered, with a few points of CPU history by now.
  await openView('processes');
  await fill(main, '#process-filter', '');
  await waitDom(main, 'several processes', () => document.querySelectorAll('table[aria-label="Active processes"] tbody tr').length > 1);
  await shot(main, 'processes-all', 'control-deck-processes');
});

test('the Control Deck shows the version and switches KUV on and off at login', async () => {
  const version = execFileSync(BINARY, ['--version'], { encoding: 'utf8' }).trim().split(' ')[1];
  assert.equal(await text(main, '.app-version'), `KUV ${version}`);

  const entry = join(session.home, '.config', 'autostart', 'com.halvard.kuv.desktop');
  const box = '.login-start input';
  // Runs in the page: only its argument travels there.
  const settled = ([sel, checked]) => {
    const b = document.querySelector(sel);
    return b !== null && !b.disabled && b.checked === checked;
  };
  await waitDom(main, 'the login switch, off', settled, [box, false]);
  assert.equal(existsSync(entry), false);

  await click(main, box);
  await waitDom(main, 'the login switch, on', settled, [box, true]);
  // The entry starts this very kuv-desktop, so the session starts what the user runs, as a
  // tray icon only.
  assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${realpathSync(BINARY).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --hidden$`, 'm'));

  await click(main, box);
  await waitDom(main, 'the login switch, off again', settled, [box, false]);
  assert.equal(existsSync(entry), false);
});

test('the Control Deck changes what the tray alerts about, kept in the desktop profile', async () => {
  const profile = join(session.home, '.local', 'share', 'kuv', 'desktop.ini');
  // The [watch] group as the tray last wrote it.
  const kept = () => {
    const group = (existsSync(profile) ? readFileSync(profile, 'utf8') : '').split(/^\[watch\]$/m)[1] ?? '';
    return Object.fromEntries([...group.split(/^\[/m)[0].matchAll(/^(\w+)=(.*)$/gm)].map((m) => [m[1], m[2]]));
  };
  const input = (name) => `.watch-settings input[name=${name}]`;
  const state = ([sel, prop, value]) => {
    const b = document.querySelector(sel);
    return b !== null && !b.disabled && b[prop] === value;
  };
  await main.evaluate(() => {
    document.querySelector('.watch-settings').open = true;
  });
  await waitDom(main, 'the sludge word, off', state, [input('weekly_sludge'), 'checked', false]);
  assert.equal(await main.evaluate((sel) => document.querySelector(sel).value, input('runaway_minutes')), '5');

  await click(main, input('weekly_sludge'));
  await waitDom(main, 'the sludge word, on', state, [input('weekly_sludge'), 'checked', true]);
  const commit = (name, value) =>
    main.evaluate(([sel, v]) => {
      const field = document.querySelector(sel);
      field.value = v;
      field.dispatchEvent(new Event('change', { bubbles: true }));
    }, [input(name), value]);
  await commit('sludge_threshold_gib', '2.5');
  await waitDom(main, 'the threshold taken', state, [input('sludge_threshold_gib'), 'value', '2.5']);
  await commit('runaway_minutes', '12');
  await waitDom(main, 'the minutes taken', state, [input('runaway_minutes'), 'value', '12']);
  assert.deepEqual(kept(), {
    login_jobs: 'true',
    runaways: 'true',
    runaway_minutes: '12',
    weekly_sludge: 'true',
    sludge_threshold_gib: '2.5',
  });

  // A value the tray would refuse is not sent; the field shows the value in force and why.
  await commit('runaway_minutes', '0');
  await waitText(main, 'the refusal', '.watch-settings [role=alert]', /whole number from 1 to 1440/);
  assert.equal(kept().runaway_minutes, '12');

  // Back to a fresh profile's settings, for the tests after this one.
  await commit('runaway_minutes', '5');
  await waitDom(main, 'the minutes back', state, [input('runaway_minutes'), 'value', '5']);
  await click(main, input('weekly_sludge'));
  await waitDom(main, 'the sludge word, off again', state, [input('weekly_sludge'), 'checked', false]);
  assert.equal(kept().weekly_sludge, 'false');
  await main.evaluate(() => {
    document.querySelector('.watch-settings').open = false;
  });
});

test('a scan held up by git shows its stage and counts, and Cancel stops it', async () => {
  const root = join(session.home, 'elsewhere');
  heldUpRepo(root);
  await openView('overview');
  await fill(main, '#scan-folder', root);
  await click(main, '[data-testid="scan"]');
  await waitText(main, 'the git stage', '[data-testid="scan-progress-stage"]', /^Asking git about .*held-up$/, 60000);
  const counts = await text(main, '[data-testid="scan-progress-counts"]');
  await shot(main, 'overview-scan-progress');
  await click(main, '[data-testid="scan-progress-cancel"]');
  await waitText(main, 'the cancel notice', VIEW('overview'), /Scan cancelled\./, 30000);
  assert.equal(await text(main, '[data-testid="scan-progress"]'), null);
  assert.equal(counts, '2 folders · 1 artefact · 2.0 MiB');
  await fill(main, '#scan-folder', '');
});

test('the popout shows a compact progress line and its Cancel stops the quick scan', async () => {
  const repo = heldUpRepo(join(session.home, 'dev'));
  try {
    await clickButton(popout, '.popout-actions', 'Quick scan');
    await waitText(popout, 'the git stage', '[data-testid="popout-progress-stage"]', /^Asking git about .*held-up$/, 60000);
    const counts = await text(popout, '[data-testid="popout-progress-counts"]');
    await shot(popout, 'popout-scan-progress');
    await click(popout, '[data-testid="popout-progress-cancel"]');
    await waitText(popout, 'the cancel notice', '.popout', /Scan cancelled\./, 30000);
    assert.equal(await text(popout, '[data-testid="popout-progress"]'), null);
    assert.match(counts, /\d+ folders · \d+ artefacts? · /);
  } finally {
    rmSync(repo, { recursive: true, force: true });
  }
});

test('every view fits the smallest window: no sideways scrolling, the menu stays in view', async () => {
  const [deck] = await findWindows(MAIN_TITLE, true);
  await xdotool('windowsize', deck, '840', '600');
  await waitDom(main, 'the 840 × 600 viewport', () => innerWidth === 840 && innerHeight === 600);
  for (const id of ['overview', 'sludge', 'processes', 'memory', 'apps', 'security', 'vault']) {
    await openView(id);
    const measure = (view) => {
      const body = document.querySelector(`#view-${view} .view-body`);
      body.scrollTop = body.scrollHeight;
      // Wider than the window means a sideways scrollbar or, where the view clips, columns cut off.
      const edge = body.getBoundingClientRect().left + body.clientWidth;
      const wide = [...document.querySelectorAll(`#view-${view} :is(table, th, td, .toolbar > *, .card, .panel)`)]
        .filter((e) => e.getBoundingClientRect().right > edge + 1)
        .map((e) => `${e.tagName}.${e.className} ${e.textContent.slice(0, 20)}: right ${e.getBoundingClientRect().right} > ${edge}`);
      if (document.scrollingElement.scrollWidth > innerWidth) wide.push('the page');
      const inView = (sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;
      };
      return {
        wide,
        pageScrolled: document.scrollingElement.scrollTop,
        menu: inView('#nav-vault') && inView('.theme-picker select'),
        title: inView(`#${view}-title`),
      };
    };
    // The tables fold columns once they learn their new width: give them a moment, then judge.
    await main
      .waitForFunction(`(${measure})(${JSON.stringify(id)}).wide.length === 0`, null, { timeout: 5000, polling: 100 })
      .catch(() => {});
    const layout = await main.evaluate(`(${measure})(${JSON.stringify(id)})`);
    assert.deepEqual(layout.wide, [], `${id}: nothing scrolls sideways`);
    assert.equal(layout.pageScrolled, 0, `${id}: only the view's body scrolls`);
    assert.ok(layout.menu, `${id}: the whole side menu and the theme picker are in view`);
    assert.ok(layout.title, `${id}: the view's title stays in view after scrolling its body`);
  }
  await shot(main, 'processes-840x600');
  const [shown] = await findWindows(MAIN_TITLE, true);
  if (shown) await xdotool('windowsize', shown, '960', '700');
});

test('each figure of the popout opens the view that explains it, the first one focused', async () => {
  // Shown by the tray, as a person would; a click that came too late toggles it back.
  await waitFor('the popout shown', async () => {
    if ((await findWindows('KUV Systray', true)).length > 0) return true;
    await clickTray(1);
    return waitFor('the popout', async () => (await findWindows('KUV Systray', true)).length > 0, 5000)
      .catch(() => false);
  }, 60000, 400);
  await waitDom(popout, 'the focus on the first figure', () =>
    document.activeElement?.matches('.popout-figure') && document.activeElement.getBoundingClientRect().height > 0);
  // The vault's content: what the fixture put there and what the sweep moved since.
  await waitText(popout, 'the vault total', '[data-testid="popout-vault"]', /^\d+(\.\d)? (B|KiB|MiB)$/);
  await waitDom(popout, 'no empty band', () => {
    const figures = document.querySelector('.popout-figures').getBoundingClientRect();
    const actions = document.querySelector('.popout-actions').getBoundingClientRect();
    return actions.top - figures.bottom < 80;
  });
  await shot(popout, 'popout-figures', 'popout');
  const figure = (label) => popout.evaluate((l) => [...document.querySelectorAll('.popout-figure')]
    .find((b) => b.querySelector('.card-label').textContent === l).click(), label);
  await figure('Flagged login entries');
  await waitDom(main, 'the Security view', () => !document.querySelector('#security-title')?.closest('[hidden]'));
  await waitFor('the popout to hide', async () => (await findWindows('KUV Systray', true)).length === 0, 10000);
  await figure('In the vault');
  await waitDom(main, 'the Vault view', () => !document.querySelector('#vault-title')?.closest('[hidden]'));
});

test('the popout opens the Control Deck and gives way to it', async () => {
  await shot(popout, 'popout');
  await clickButton(popout, '.popout', 'Open Control Deck');
  await waitFor('main to be shown', async () => (await findWindows(MAIN_TITLE, true)).length > 0, 10000);
  await waitFor('the popout to hide', async () => (await findWindows('KUV Systray', true)).length === 0, 10000);
  assert.equal(await text(popout, '.popout .error'), null);
});
