// The Control Deck at its smallest and at its starting size, in the real kuv-desktop under Xvfb:
// every path shown on one line either shows whole or marks where it was cut, and the Vault keeps
// its controls, paths and sentences whole at 840 x 600 and answers the keyboard.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { DesktopSession, findWindows, pageFor, waitFor, xdotool } from './harness.mjs';

const BINARY = process.env.KUV_DESKTOP;
const ARTIFACTS = join(process.env.KUV_TEST_ARTIFACTS ?? join(process.cwd(), 'test-artifacts'), 'layout');
const MAIN_TITLE = 'Z.I.Z. \u2014 Control Deck';
const MB = 1048576;

const session = new DesktopSession();
let browser;
let main;
const vaultItems = [];

/** Stale projects deep below ~/dev with long names, a flagged login entry, a vault of four. */
function buildFixture(home) {
  const old = new Date(Date.now() - 400 * 86400 * 1000);
  const project = (parts, manifest, folder, size) => {
    const dir = join(home, 'dev', ...parts, folder);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(home, 'dev', ...parts, manifest), '{}');
    writeFileSync(join(dir, 'blob.bin'), '');
    truncateSync(join(dir, 'blob.bin'), size * MB);
    utimesSync(dir, old, old);
  };
  project(['clients', 'northwind-traders', 'inventory-service-backend'], 'package.json', 'node_modules', 30);
  project(['personal', 'experiments', 'a-rust-raytracer-in-one-weekend'], 'Cargo.toml', 'target', 20);
  project(['api-server'], 'package.json', 'node_modules', 10);

  const agents = join(home, 'Library', 'LaunchAgents');
  mkdirSync(agents, { recursive: true });
  writeFileSync(
    join(agents, 'com.example.background-update-agent-for-something.plist'),
    `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Label</key><string>com.example.background-update-agent-for-something</string>
  <key>Program</key><string>${home}/gone/updater</string>
  <key>RunAtLoad</key><true/>
</dict></plist>
`,
  );

  const vault = join(home, '.kuv', 'quarantine');
  const entries = [];
  const item = (id, original, type) => {
    mkdirSync(join(vault, id), { recursive: true });
    writeFileSync(join(vault, id, 'data.bin'), 'cache!');
    entries.push({
      id,
      original_path: original,
      quarantine_path: join(vault, id),
      timestamp: '2025-01-01T00:00:00+00:00',
      size_bytes: 6,
      item_type: type,
    });
    vaultItems.push({ id, original });
  };
  item('20250101_000000_node_modules', join(home, 'dev', 'clients', 'northwind-traders', 'storefront-web', 'node_modules'), 'npm_node_modules');
  item('20250101_000001_target', join(home, 'restored', 'personal', 'a-rust-raytracer', 'target'), 'cargo_target');
  item('20250101_000002_update-agent.desktop', join(home, '.config', 'autostart', 'update-agent.desktop'), 'suspicious_launch_agent');
  item('20250101_000003_old-cache', join(home, 'restored', 'old-cache'), 'process_associated_cache');
  writeFileSync(join(vault, 'manifest.json'), JSON.stringify({ entries }, null, 2));
}

// The web engine is Chromium 102, older than what Playwright's actionability checks expect: the
// cases act through the DOM and wait with waitForFunction.
function waitDom(page, what, predicate, arg, timeout = 30000) {
  return page.waitForFunction(predicate, arg, { timeout, polling: 100 }).catch((error) => {
    throw new Error(`timed out waiting for ${what}: ${error.message}`);
  });
}

async function click(page, selector) {
  await waitDom(page, selector, (sel) => {
    const element = document.querySelector(sel);
    return element !== null && !element.disabled;
  }, selector);
  await page.evaluate((sel) => document.querySelector(sel).click(), selector);
}

async function clickButton(page, scope, label) {
  const find = ([sc, l]) => [...(document.querySelector(sc)?.querySelectorAll('button') ?? [])]
    .find((b) => b.textContent.trim() === l && !b.disabled);
  await page.waitForFunction(find, [scope, label], { timeout: 30000, polling: 100 });
  await page.evaluate(`(${find})(${JSON.stringify([scope, label])}).click()`);
}

async function fill(page, selector, value) {
  await page.evaluate(([sel, v]) => {
    const input = document.querySelector(sel);
    input.value = v;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, [selector, value]);
}

const VIEW = (id) => `section[aria-labelledby="${id}-title"]`;

async function openView(id) {
  await click(main, `#nav-${id}`);
  await waitDom(main, `the ${id} view`, (v) => !document.querySelector(`#${v}-title`)?.closest('[hidden]'), id);
}

async function shot(name) {
  try {
    await main.screenshot({ path: join(ARTIFACTS, `${name}.png`), timeout: 10000 });
  } catch (error) {
    console.log(`screenshot ${name} not taken: ${error.message}`);
  }
}

/** Resizes the Control Deck's X window and waits until its page has the new size. */
async function resize(width, height) {
  const [id] = await waitFor('the Control Deck window', () => findWindows(MAIN_TITLE, true));
  await xdotool('windowsize', id, String(width), String(height));
  await waitDom(main, `a ${width} x ${height} page`, ([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
  // One more frame, so every observer has measured the new size.
  await main.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/**
 * Every path on one line inside `scope` that hides a part without a "…", or is clipped by its box
 * or the cell around it; with the number of such paths checked. Paths that wrap show whole.
 */
function pathProblems(scope) {
  return main.evaluate((sc) => {
    const problems = [];
    let seen = 0;
    for (const box of document.querySelectorAll(`${sc} .path-line`)) {
      if (box.getClientRects().length === 0) continue;
      seen += 1;
      const code = box.querySelector('.path-text');
      const shown = code.textContent;
      const full = code.dataset.full;
      if (shown !== full && !shown.includes('\u2026')) problems.push(`${full} shows as ${shown} without a mark`);
      if (code.scrollWidth > code.clientWidth) problems.push(`${full} (${shown}) is clipped: ${code.scrollWidth} > ${code.clientWidth}`);
      const outer = box.parentElement.closest('td, .row-detail, .bar-label');
      if (outer && box.getBoundingClientRect().right > outer.getBoundingClientRect().right + 1) {
        problems.push(`${full} runs out of its ${outer.className || outer.tagName}`);
      }
    }
    return { seen, problems };
  }, scope);
}

/** What at this size spills sideways or is cut: the page, the view, buttons, headers, the lead. */
function overflowProblems(scope) {
  return main.evaluate((sc) => {
    const problems = [];
    const root = document.documentElement;
    if (root.scrollWidth > innerWidth) problems.push(`the page is ${root.scrollWidth} px wide in ${innerWidth}`);
    const view = document.querySelector(sc);
    for (const body of view.querySelectorAll('.view-body, .view-top')) {
      if (body.scrollWidth > body.clientWidth) problems.push(`${body.className} scrolls sideways: ${body.scrollWidth} > ${body.clientWidth}`);
    }
    // Cut by an ancestor that hides its overflow, or by the window.
    const clipped = (element) => {
      const rect = element.getBoundingClientRect();
      if (rect.right > innerWidth + 0.5 || rect.left < -0.5) return 'the window';
      for (let up = element.parentElement; up && up !== document.body; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX === 'visible') continue;
        const box = up.getBoundingClientRect();
        if (rect.right > box.right + 0.5 || rect.left < box.left - 0.5) return up.className || up.tagName;
      }
      return null;
    };
    for (const button of view.querySelectorAll('button')) {
      if (button.getClientRects().length === 0 || getComputedStyle(button).opacity === '0') continue;
      const by = clipped(button);
      if (by) problems.push(`button "${button.textContent.trim()}" is cut by ${by}`);
      if (button.scrollWidth > button.clientWidth) problems.push(`button "${button.textContent.trim()}" cuts its label`);
    }
    for (const th of view.querySelectorAll('th')) {
      if (th.scrollWidth > th.clientWidth) problems.push(`header "${th.textContent.trim()}" is cut`);
    }
    for (const lead of view.querySelectorAll('.lead')) {
      if (lead.scrollWidth > lead.clientWidth || lead.scrollHeight > lead.clientHeight) problems.push(`the lead "${lead.textContent}" is cut`);
    }
    return problems;
  }, scope);
}

before(async () => {
  assert.ok(BINARY, 'KUV_DESKTOP names the kuv-desktop binary');
  mkdirSync(ARTIFACTS, { recursive: true });
  buildFixture(session.home);
  await session.startTray();
  await session.startApp({ binary: BINARY });
  browser = await chromium.connectOverCDP(session.endpoint, { noDefaults: true });
  main = await pageFor(browser, 'index.html');
  await waitDom(main, 'the Control Deck', () => document.querySelector('nav[aria-label="Views"]') !== null);
  await openView('overview');
  await fill(main, '#scan-folder', '~/dev');
  await click(main, '[data-testid="scan"]');
  await waitDom(main, 'the scan report', () => document.querySelector('[data-testid="reclaimable"]'), null, 120000);
  await openView('sludge');
  await clickButton(main, VIEW('sludge'), 'Measure');
  await waitDom(main, 'the measurement', (sel) => document.querySelector(`${sel} tbody tr .path-line`), VIEW('sludge'), 120000);
});

after(async () => {
  await browser?.close().catch(() => {});
  await session.cleanup();
});

test('no path hides a part without "…" at 840 and 960 px wide', async () => {
  const report = [];
  for (const [width, height] of [[840, 600], [960, 700], [1280, 760]]) {
    await resize(width, height);
    for (const id of ['overview', 'sludge', 'security', 'vault']) {
      await openView(id);
      await waitDom(main, `paths in ${id}`, (sc) => document.querySelector(`${sc} .path-line`), VIEW(id));
      // A resize lays the view out again over a few frames: judge it once it has settled.
      let last = await pathProblems(VIEW(id));
      const settle = Date.now() + 10000;
      while (last.problems.length > 0 && Date.now() < settle) {
        console.log(`${id} at ${width} px, not settled yet: ${last.problems.join('; ')}`);
        await new Promise((r) => setTimeout(r, 250));
        last = await pathProblems(VIEW(id));
      }
      const { seen, problems } = last;
      const cut = await main.evaluate((sc) => [...document.querySelectorAll(`${sc} .path-line .path-text`)]
        .filter((c) => c.getClientRects().length > 0 && c.textContent !== c.dataset.full).length, VIEW(id));
      report.push(`| ${width} | ${id} | ${seen} | ${cut} | ${problems.length} |`);
      assert.deepEqual(problems, [], `${id} at ${width} px`);
      await shot(`paths-${id}-${width}`);
    }
  }
  console.log(['| width | view | paths on one line | shortened | hidden without "…" |', '|---|---|---|---|---|', ...report].join('\n'));
  // The check has teeth: at 840 px the deepest paths did not fit and were shortened.
  assert.ok(report.some((line) => / 840 \| (overview|sludge) \| \d+ \| [1-9]/.test(line)), report.join('\n'));
});

test('the Vault at 840 x 600: nothing cut or sideways, Delete and Enter act', async () => {
  await resize(840, 600);
  await openView('vault');
  const rows = `${VIEW('vault')} table[aria-label="Quarantined items"] tbody tr`;
  await waitDom(main, 'the vault rows', (sel) => document.querySelectorAll(sel).length === 4, rows);
  await shot('vault-840x600');
  assert.deepEqual(await overflowProblems(VIEW('vault')), []);
  // The original path column is wide enough to read a path's last two names.
  const widest = await main.evaluate((sel) => Math.max(...[...document.querySelectorAll(`${sel} .path-line`)]
    .map((b) => b.getBoundingClientRect().width)), rows);
  assert.ok(widest >= 200, `the Original path column is ${widest} px`);

  // Delete on a chosen row asks about the chosen rows.
  await main.evaluate((sel) => {
    const row = document.querySelector(sel);
    row.focus();
  }, rows);
  await main.keyboard.press('Space');
  await main.keyboard.press('Delete');
  await waitDom(main, 'the delete confirmation', () => /Delete permanently\?/.test(document.querySelector('[role="dialog"]')?.textContent ?? ''));
  assert.deepEqual(await overflowProblems('[role="dialog"]'), []);
  await main.keyboard.press('Escape');
  await waitDom(main, 'the dialog to close', () => !document.querySelector('[role="dialog"]'));

  // Enter in the restore dialog restores, also with the focus in its folder field.
  const target = vaultItems.find((v) => v.id === '20250101_000003_old-cache');
  await main.evaluate(([sel, id]) => {
    const row = [...document.querySelectorAll(sel)].find((r) => r.querySelector(`input[aria-label="Choose ${id}"]`));
    [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Restore…').click();
  }, [rows, target.id]);
  await waitDom(main, 'the restore dialog', () => document.querySelector('[role="dialog"] #restore-folder'));
  await shot('vault-restore-840x600');
  assert.deepEqual(await overflowProblems('[role="dialog"]'), []);
  await main.evaluate(() => document.querySelector('[role="dialog"] #restore-folder').focus());
  await main.keyboard.press('Enter');
  await waitDom(main, 'the restore', (sel) => document.querySelectorAll(sel).length === 3, rows, 60000);
  assert.equal(existsSync(join(target.original, 'data.bin')), true, 'restored to where it came from');

  // Enter in the delete dialog deletes.
  const doomed = vaultItems.find((v) => v.id === '20250101_000001_target');
  await main.evaluate(([sel, id]) => {
    const row = [...document.querySelectorAll(sel)].find((r) => r.querySelector(`input[aria-label="Choose ${id}"]`));
    [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Delete…').click();
  }, [rows, doomed.id]);
  await waitDom(main, 'the delete dialog', () => document.querySelector('[role="dialog"]'));
  await main.keyboard.press('Enter');
  await waitDom(main, 'the purge', (sel) => document.querySelectorAll(sel).length === 2, rows, 60000);
  assert.equal(existsSync(join(session.home, '.kuv', 'quarantine', doomed.id)), false);
  assert.deepEqual(await overflowProblems(VIEW('vault')), []);
});
