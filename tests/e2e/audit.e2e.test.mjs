// What the pages owe everyone who uses them and what they owe their own safety, checked in the real
// kuv-desktop under Xvfb: axe-core over every view, state and theme of both windows, and the
// Content-Security-Policy the app serves the pages with.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { DesktopSession, clickTray, findWindows, pageFor, waitFor } from './harness.mjs';

const BINARY = process.env.KUV_DESKTOP;
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const MB = 1048576;
// The rules audited: WCAG 2.0 and 2.1, A and AA, and axe's best practices.
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
// Impacts that fail the audit; minor findings are listed in the table only.
const FAILING = new Set(['critical', 'serious', 'moderate']);

const session = new DesktopSession();
let browser;
let main;
let popout;
let idle;
const policyMessages = [];
// The Content-Security-Policy header each page was served with, by file.
const policies = new Map();

/** Three projects (two stale, one worked on today), a flagged login entry and a vault item. */
function buildFixture(home) {
  const old = new Date(Date.now() - 400 * 86400 * 1000);
  const project = (name, manifest, folder, size, stale) => {
    const dir = join(home, 'dev', name, folder);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(home, 'dev', name, manifest), '{}');
    writeFileSync(join(dir, 'blob.bin'), '');
    truncateSync(join(dir, 'blob.bin'), size * MB);
    if (stale) utimesSync(dir, old, old);
  };
  project('old-site', 'package.json', 'node_modules', 40, true);
  project('old-api', 'Cargo.toml', 'target', 30, true);
  project('fresh-app', 'package.json', 'node_modules', 2, false);

  const agents = join(home, 'Library', 'LaunchAgents');
  mkdirSync(agents, { recursive: true });
  writeFileSync(
    join(agents, 'com.example.orphan.plist'),
    `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Label</key><string>com.example.orphan</string>
  <key>Program</key><string>${home}/gone/updater</string>
  <key>RunAtLoad</key><true/>
</dict></plist>
`,
  );

  const vault = join(home, '.kuv', 'quarantine');
  const id = '20250101_000000_old-cache';
  mkdirSync(join(vault, id), { recursive: true });
  writeFileSync(join(vault, id, 'data.bin'), 'cache!');
  const entry = {
    id,
    original_path: join(home, 'restored', 'old-cache'),
    quarantine_path: join(vault, id),
    timestamp: '2025-01-01T00:00:00+00:00',
    size_bytes: 6,
    item_type: 'process_associated_cache',
  };
  writeFileSync(join(vault, 'manifest.json'), JSON.stringify({ entries: [entry] }, null, 2));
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

async function openView(id) {
  await click(main, `#nav-${id}`);
  await waitDom(main, `the ${id} view`, (v) => !document.querySelector(`#${v}-title`)?.closest('[hidden]'), id);
}

const VIEWS = ['overview', 'sludge', 'processes', 'memory', 'apps', 'security', 'vault'];
const VIEW = (id) => `section[aria-labelledby="${id}-title"]`;

async function setTheme(theme) {
  await main.evaluate((t) => {
    const select = document.querySelector('.theme-picker select');
    select.value = t;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, theme);
  // The popout follows through the pages' shared storage.
  for (const page of [main, popout]) {
    await waitDom(page, `the ${theme} theme`, (t) => document.documentElement.dataset.theme === t, theme);
  }
}

/** axe-core's violations on `page` now, as { id, impact, nodes: ["selector: why"] }. */
async function axe(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    // Evaluated over the DevTools protocol, which the page's policy does not govern.
    await page.evaluate(`${AXE}\n;0`);
  }
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: tags },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`),
    }));
  }, TAGS);
}

before(async () => {
  assert.ok(BINARY, 'KUV_DESKTOP names the kuv-desktop binary');
  buildFixture(session.home);
  await session.startTray();
  await session.startApp({ binary: BINARY });
  browser = await chromium.connectOverCDP(session.endpoint, { noDefaults: true });
  main = await pageFor(browser, 'index.html');
  await waitFor('the tray icon', async () => {
    await clickTray(1);
    return waitFor('the popout', async () => (await findWindows('KUV Systray', true)).length > 0, 5000)
      .catch(() => false);
  }, 60000, 400);
  popout = await pageFor(browser, 'popout.html');
  // Reloaded once listened to, so whatever the policy refuses while a page loads is heard too.
  for (const page of [main, popout]) {
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) policyMessages.push(`${page.url()}: ${message.text()}`);
    });
    const response = await page.reload();
    policies.set(new URL(page.url()).pathname, response?.headers()['content-security-policy'] ?? null);
  }
  await waitDom(main, 'the Control Deck', () => document.querySelector('nav[aria-label="Views"]') !== null);
  await waitDom(popout, 'the popout', () => document.querySelector('.popout') !== null);
  // An idle process of ours for the inspector.
  idle = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
});

after(async () => {
  idle?.kill('SIGKILL');
  await browser?.close().catch(() => {});
  await session.cleanup();
});

test('axe-core finds nothing serious in any view, state or theme of either window', async () => {
  const table = [];
  const failures = [];
  async function audit(state, theme, page = main) {
    const violations = await axe(page);
    const count = (impacts) => violations.filter((v) => impacts.includes(v.impact))
      .reduce((n, v) => n + v.nodes.length, 0);
    table.push(`| ${state} | ${theme} | ${count(['critical', 'serious'])} | ${count(['moderate'])} | ${count(['minor'])} |`);
    for (const v of violations) {
      const line = `${state} (${theme}): ${v.impact} ${v.id}\n    ${v.nodes.join('\n    ')}`;
      if (FAILING.has(v.impact)) failures.push(line);
      else console.log(`minor: ${line}`);
    }
  }
  async function everyView(stateOf, theme) {
    for (const id of VIEWS) {
      await openView(id);
      await audit(stateOf(id), theme);
    }
    await audit(stateOf('popout'), theme, popout);
  }

  for (const theme of ['dark', 'light']) {
    await setTheme(theme);
    await everyView((id) => `${id}, before a scan`, theme);
    // The sidebar's alert settings open, a refused number in them (nothing is sent).
    await main.evaluate(() => {
      document.querySelector('.watch-settings').open = true;
    });
    await waitDom(main, 'the alert settings', () => {
      const field = document.querySelector('.watch-settings input[name=runaway_minutes]');
      return field !== null && !field.disabled;
    });
    await main.evaluate(() => {
      const field = document.querySelector('.watch-settings input[name=runaway_minutes]');
      field.value = '0';
      field.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitDom(main, 'the refusal', () => document.querySelector('.watch-settings [role=alert]'));
    await audit('sidebar, alert settings open with a refusal', theme);
    await main.evaluate(() => {
      document.querySelector('.watch-settings').open = false;
    });
  }

  // The states a scan, a measurement and an inspector bring.
  await openView('overview');
  await fill(main, '#scan-folder', '~/dev');
  await click(main, '[data-testid="scan"]');
  await waitDom(main, 'the scan report', () => document.querySelector('[data-testid="reclaimable"]'), null, 120000);
  await openView('sludge');
  await clickButton(main, VIEW('sludge'), 'Measure');
  await waitDom(main, 'the measurement', (sel) => document.querySelector(`${sel} .card`), VIEW('sludge'), 120000);
  await openView('processes');
  await fill(main, '#process-filter', String(idle.pid));
  const row = 'table[aria-label="Active processes"] tbody tr';
  // The filter matches names and PIDs alike: pick the row of ours by its PID cell.
  const ours = ([sel, pid]) => [...document.querySelectorAll(sel)]
    .find((r) => r.querySelector('td')?.textContent.trim() === pid);
  await main.waitForFunction(ours, [row, String(idle.pid)], { timeout: 30000, polling: 100 });
  await main.evaluate(`(${ours})(${JSON.stringify([row, String(idle.pid)])}).click()`);
  await waitDom(main, 'the inspector', () => document.querySelector('aside.inspector h2'));
  await waitDom(popout, 'the popout figures', () =>
    document.querySelector('[data-testid="popout-reclaimable"]')?.textContent !== '—');

  for (const theme of ['dark', 'light']) {
    await setTheme(theme);
    await everyView((id) => `${id}, after a scan, a measurement and with the inspector`, theme);
    await openView('overview');
    await click(main, '[data-testid="sweep"]');
    await waitDom(main, 'the sweep confirmation', () => document.querySelector('[role="dialog"]'));
    await audit('overview, sweep confirmation', theme);
    await clickButton(main, '[role="dialog"]', 'Cancel');
    await waitDom(main, 'the dialog to close', () => !document.querySelector('[role="dialog"]'));
  }
  await setTheme('dark');

  console.log(['| state | theme | critical + serious | moderate | minor |', '|---|---|---|---|---|', ...table].join('\n'));
  assert.deepEqual(failures, []);
  assert.deepEqual(policyMessages, [], 'nothing of the pages themselves is refused by their policy');
});

test('the policy refuses inline and remote scripts and eval, and the pages still work', async () => {
  let fetched = 0;
  const server = createServer((request, response) => {
    fetched += 1;
    response.writeHead(200, { 'Content-Type': 'text/javascript' });
    response.end('window.__injected = "remote";');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const remote = `http://127.0.0.1:${server.address().port}/evil.js`;
  try {
    for (const page of [main, popout]) {
      const policy = policies.get(new URL(page.url()).pathname);
      for (const directive of ["default-src 'self'", "object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'"]) {
        assert.ok(policy?.includes(directive), `${page.url()}: ${directive} in ${policy}`);
      }

      const outcome = await page.evaluate(async (src) => {
        const refused = [];
        document.addEventListener('securitypolicyviolation', (e) => refused.push(e.effectiveDirective));
        const inline = document.createElement('script');
        inline.textContent = 'window.__injected = "inline";';
        document.body.append(inline);
        const handler = document.createElement('img');
        handler.setAttribute('onerror', 'window.__injected = "handler";');
        const handlerDone = new Promise((resolve) => handler.addEventListener('error', resolve));
        handler.src = 'kuv://app/no-such-image.png';
        document.body.append(handler);
        const far = document.createElement('script');
        far.src = src;
        const farDone = new Promise((resolve) => { far.onload = far.onerror = resolve; });
        document.body.append(far);
        // From a task of the page's own: code evaluated over the DevTools protocol may always eval.
        const evaluated = await new Promise((resolve) => setTimeout(() => {
          try {
            // eslint-disable-next-line no-eval
            eval('1');
            resolve('ran');
          } catch (e) {
            resolve(e.name);
          }
        }, 0));
        // The refusals are reported as tasks of their own: wait for both kinds (30 s at most).
        const hung = new Promise((r) => setTimeout(() => r('hung'), 30000));
        const settled = await Promise.race([Promise.all([farDone, handlerDone]), hung]);
        for (let i = 0; i < 300 && !(refused.includes('script-src-attr') && refused.includes('script-src-elem')); i++) {
          await new Promise((r) => setTimeout(r, 100));
        }
        for (const e of [inline, handler, far]) e.remove();
        return {
          injected: window.__injected ?? null,
          evaluated,
          remoteSettled: settled !== 'hung',
          refused: ['script-src-attr', 'script-src-elem'].filter((d) => refused.includes(d)),
        };
      }, remote);
      assert.deepEqual(outcome, {
        injected: null,
        evaluated: 'EvalError',
        remoteSettled: true,
        refused: ['script-src-attr', 'script-src-elem'],
      }, page.url());
    }
    assert.equal(fetched, 0, 'the remote script is never even asked for');

    // Still working: both windows call the backend and show its answer.
    await main.reload();
    await openView('vault');
    await waitDom(main, 'the vault rows', () => document.querySelector('table[aria-label="Quarantined items"] tbody tr'));
    await popout.reload();
    await waitDom(popout, 'the memory gauge', () => document.querySelector('.popout .memory-gauge'));
  } finally {
    server.close();
  }
});
