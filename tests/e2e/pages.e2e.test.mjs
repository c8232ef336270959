// The Control Deck and popout pages in the real kuv-desktop under Xvfb, against a temp HOME with
// a stale project, a flagged launch agent and a vault holding one item.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, truncateSync, utimesSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { DesktopSession, alive, findWindows, sleep, waitFor } from './harness.mjs';

const run = promisify(execFile);
const BINARY = process.env.KUV_DESKTOP;
const HELPER = process.env.KUV_X11_HELPER;
const ARTIFACTS = join(process.env.KUV_TEST_ARTIFACTS ?? join(process.cwd(), 'test-artifacts'), 'pages');
const MAIN_TITLE = 'Z.I.Z. \u2014 Control Deck';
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
  Object.assign(fixture, { modules, plist, restoreTo, vaultId: id });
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

async function shot(page, name) {
  try {
    await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), timeout: 10000 });
  } catch (error) {
    console.log(`screenshot ${name} not taken: ${error.message}`);
  }
}

async function openView(id) {
  await main.click(`#nav-${id}`);
  await main.waitForSelector(`#${id}-title`, { state: 'visible' });
}

before(async () => {
  assert.ok(BINARY, 'KUV_DESKTOP names the kuv-desktop binary');
  mkdirSync(ARTIFACTS, { recursive: true });
  buildFixture(session.home);
  await session.startTray();
  await session.startApp({ binary: BINARY });
  browser = await chromium.connectOverCDP(session.endpoint, { noDefaults: true });
  main = await pageFor('index.html');
  popout = await pageFor('popout.html');
  await main.waitForSelector('nav[aria-label="Views"]', { timeout: 30000 });
  await popout.waitForSelector('.popout', { timeout: 30000 });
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
  assert.equal(new URL(main.url()).origin, 'kuv://app');
  assert.equal(await main.locator('.banner').count(), 0);
  assert.equal(await popout.locator('.banner').count(), 0);
});

test('the scan shows the fixture and the sweep moves it', async () => {
  await openView('overview');
  await shot(main, 'overview-empty');
  await main.getByTestId('scan').click();
  await main.getByTestId('reclaimable').waitFor({ timeout: 120000 });
  assert.equal(await main.getByTestId('reclaimable').textContent(), '0.39 GB');
  assert.equal(await main.getByTestId('reclaimable').getAttribute('title'), '419,430,400 bytes');
  assert.equal(await main.getByTestId('security-count').textContent(), '1');
  const overview = await main.locator('#overview-title').locator('..').locator('..').textContent();
  assert.match(overview, /old-site\/node_modules/);
  assert.match(overview, /Repository untouched for|Modified \d+ days ago/);
  assert.match(overview, /com\.example\.orphan/);
  assert.match(overview, /Orphaned launchd entry/);
  await shot(main, 'overview-scanned');

  // The popout picks up the scan through the pages' shared storage.
  await popout.reload();
  await popout.getByTestId('popout-reclaimable').waitFor();
  assert.equal(await popout.getByTestId('popout-reclaimable').textContent(), '400.0 MB');

  const zombies = Number(await main.getByTestId('zombie-count').textContent());
  if (zombies > 0) {
    // The sweep would ask those processes of the machine, not ours, to close.
    console.log(`sweep skipped: the machine has ${zombies} zombie process(es) of its own`);
    return;
  }
  await main.getByTestId('sweep').click();
  const dialog = main.getByRole('dialog');
  await dialog.waitFor();
  const plan = await dialog.textContent();
  assert.match(plan, /Move 1 folder into the vault/);
  assert.ok(plan.includes(fixture.modules));
  assert.ok(plan.includes(fixture.plist));
  await shot(main, 'overview-sweep-confirmation');
  await dialog.getByRole('button', { name: 'Sweep', exact: true }).click();
  await main.getByText('Sweep done:').waitFor({ timeout: 120000 });
  assert.match(await main.locator('.notice').first().textContent(), /moved 2 items into the vault/);
  assert.equal(existsSync(fixture.modules), false);
  assert.equal(existsSync(fixture.plist), false);
  await shot(main, 'overview-swept');
});

test('the vault lists its items newest first and restores one', async () => {
  await openView('vault');
  const rows = main.locator('table[aria-label="Quarantined items"] tbody tr');
  await rows.first().waitFor();
  const paths = await rows.locator('td:nth-child(2) code').allTextContents();
  assert.equal(paths.at(-1), fixture.restoreTo, 'the seeded, oldest entry comes last');
  await shot(main, 'vault');

  await rows.last().getByRole('button', { name: 'Restore…' }).click();
  const dialog = main.getByRole('dialog');
  assert.ok((await dialog.textContent()).includes(fixture.restoreTo));
  await dialog.getByRole('button', { name: 'Restore', exact: true }).click();
  await main.getByText(`Restored to ${fixture.restoreTo}.`).waitFor({ timeout: 30000 });
  assert.equal(readFileSync(join(fixture.restoreTo, 'data.bin'), 'utf8'), 'cache!');
  const manifest = JSON.parse(readFileSync(join(session.home, '.kuv', 'quarantine', 'manifest.json'), 'utf8'));
  assert.ok(manifest.entries.every((e) => e.id !== fixture.vaultId));
});

test('the process view lists our child process and the inspector shows its tree', async () => {
  const tree = await startProcessTree();
  await openView('processes');
  await main.fill('#process-filter', String(tree.parent));
  const row = main.locator('table[aria-label="Active processes"] tbody tr', { hasText: String(tree.parent) });
  await row.first().waitFor({ timeout: 30000 });
  await shot(main, 'processes');
  await row.first().click();
  const inspector = main.locator('aside.inspector');
  const descendants = inspector.locator('[aria-label="Descendant tree"]');
  await descendants.waitFor({ timeout: 30000 });
  assert.match(await descendants.textContent(), new RegExp(`PID ${tree.child}\\b`));
  assert.match(await inspector.textContent(), /1 descendant/);
  await shot(main, 'inspector');

  await inspector.getByRole('button', { name: 'Pause tree' }).click();
  await inspector.getByText(/^Paused 2 processes\.$/).waitFor({ timeout: 30000 });
  await inspector.getByRole('button', { name: 'Resume tree' }).click();
  await inspector.getByText(/^Resumed 2 processes\.$/).waitFor({ timeout: 30000 });
  await inspector.getByRole('button', { name: 'Terminate tree…' }).click();
  await main.getByRole('dialog').getByRole('button', { name: 'Terminate', exact: true }).click();
  await inspector.getByText(/^Asked 2 processes to close\.$/).waitFor({ timeout: 30000 });
  await waitFor('our processes to end', () => !alive(tree.parent) && !alive(tree.child), 10000);
  await inspector.getByRole('button', { name: 'Close inspector' }).click();
});

test('the other views answer from the backend', async () => {
  await openView('sludge');
  await main.getByRole('button', { name: 'Measure' }).click();
  await main.locator('#sludge-title').locator('..').locator('..').locator('.card').first().waitFor({ timeout: 120000 });
  await shot(main, 'sludge');

  await openView('memory');
  await main.locator('.memory-gauge').waitFor({ timeout: 30000 });
  await main.getByRole('button', { name: 'Trim memory' }).click();
  await main.getByText('System memory trim requested.').waitFor();
  await shot(main, 'memory');

  await openView('apps');
  await main.locator('#apps-title').locator('..').locator('..').locator('.empty, table').first().waitFor({ timeout: 30000 });
  await shot(main, 'apps');

  await openView('security');
  await shot(main, 'security');
});

test('the popout opens the Control Deck', async () => {
  const [mainId] = await findWindows(MAIN_TITLE, true);
  await run(HELPER, ['close', mainId]);
  await waitFor('main to hide', async () => (await findWindows(MAIN_TITLE, true)).length === 0, 10000);
  await popout.getByRole('button', { name: 'Open Control Deck' }).dispatchEvent('click');
  await waitFor('main to come back', async () => (await findWindows(MAIN_TITLE, true)).length > 0, 10000);
  await shot(popout, 'popout');
  await sleep(100);
});
