// @vitest-environment node
// Checks the TypeScript reply types against real replies of the `kuv` binary, through the same
// typed client the pages use. Every command is built, so a rejection fails the test.
import { type ChildProcess, execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createClient, errorText, type KuvBridge, type KuvClient } from '../src/api/client';
import { COMMAND_ARGS } from '../src/api/commands';
import { COMMAND_NAMES, type CommandName, MeasureReport, Progress, REPLIES, RestoreDetails } from '../src/api/records';
import { validate } from '../src/api/schema';

const KUV = process.env.KUV_BIN ?? resolve(__dirname, '../../build/bin/kuv');
const STRICT = process.env.KUV_CONTRACT_STRICT === '1';
const present = existsSync(KUV);

function runKuv(args: string[], home: string): Promise<{ code: number; out: string; err: string }> {
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home };
  delete env.USERPROFILE;
  return new Promise((done) => {
    execFile(KUV, args, { env, cwd: home, maxBuffer: 64 << 20 }, (error, out, err) => {
      const code = error ? (typeof error.code === 'number' ? error.code : -1) : 0;
      done({ code, out, err });
    });
  });
}

/** The shell's contract over the CLI: resolve with the JSON reply, reject with the error text. */
function cliBridge(home: string, seen: Map<string, unknown>): KuvBridge {
  return {
    window: 'main',
    async invoke(cmd, args = {}) {
      const result = await runKuv(['call', cmd, JSON.stringify(args)], home);
      if (result.code !== 0) throw result.err.trim();
      const reply = JSON.parse(result.out) as unknown;
      seen.set(cmd, args);
      return reply;
    },
  };
}

describe.skipIf(!present)('replies of the real kuv binary', () => {
  let home = '';
  let child: ChildProcess | null = null;
  let client: KuvClient;
  const sentArgs = new Map<string, unknown>();

  beforeAll(() => {
    home = mkdtempSync(join(tmpdir(), 'kuv-contract-'));
    // A stale project with a large sparse node_modules, and a loose cache folder.
    const modules = join(home, 'dev', 'site', 'node_modules');
    mkdirSync(join(modules, 'pkg'), { recursive: true });
    writeFileSync(join(modules, 'pkg', 'blob.bin'), '');
    truncateSync(join(modules, 'pkg', 'blob.bin'), 400 * 1048576);
    const old = new Date(Date.now() - 400 * 86400 * 1000);
    utimesSync(modules, old, old);
    const cache = join(home, 'cache-dir');
    mkdirSync(cache);
    writeFileSync(join(cache, 'data'), 'x'.repeat(4096));
    child = spawn('sleep', ['120'], { stdio: 'ignore' });
    client = createClient(cliBridge(home, sentArgs));
  });

  afterAll(() => {
    child?.kill('SIGKILL');
    if (home) rmSync(home, { recursive: true, force: true });
  });

  async function check<C extends CommandName>(
    cmd: C,
    call: () => Promise<unknown>,
  ): Promise<unknown> {
    let reply: unknown;
    try {
      reply = await call();
    } catch (error) {
      throw new Error(`${cmd} was rejected: ${errorText(error)}`);
    }
    expect(validate(REPLIES[cmd], reply), `${cmd}: ${JSON.stringify(reply).slice(0, 400)}`).toEqual([]);
    return reply;
  }

  const pid = () => child!.pid!;
  const dev = () => join(home, 'dev');

  it('kuv_get_quarantine_path', () => check('kuv_get_quarantine_path', () => client.getQuarantinePath()));
  it('kuv_quarantine_list', () => check('kuv_quarantine_list', () => client.quarantineList()));
  it('kuv_measure_sludge', () => check('kuv_measure_sludge', () => client.measureSludge(dev())));
  it('kuv_measure_sludge leaves the kept folders out unless asked', async () => {
    const { code, out } = await runKuv(['call', 'kuv_measure_sludge', JSON.stringify({ targetDir: dev() })], home);
    expect(code).toBe(0);
    expect(Object.keys(JSON.parse(out) as object)).toEqual(
      MeasureReport.keys.filter((k) => k !== 'kept' && k !== 'outside_git'),
    );
  });
  it('kuv_scan', () => check('kuv_scan', () => client.scan(dev())), 120000);
  it('kuv_get_active_processes', () =>
    check('kuv_get_active_processes', () => client.getActiveProcesses()));
  it('kuv_get_memory_stats', () => check('kuv_get_memory_stats', () => client.getMemoryStats()));
  it('kuv_process_tree', async () => {
    const tree = (await check('kuv_process_tree', () => client.processTree(child!.pid!))) as {
      tree: { pid: number }[];
      holds_caller: string | null;
    };
    expect(tree.tree.map((node) => node.pid)).toContain(child!.pid);
    expect(tree.holds_caller).toBeNull();
  });

  it('kuv_get_system_memory', async () => {
    const memory = (await check('kuv_get_system_memory', () => client.getSystemMemory())) as {
      total_bytes: number;
      available_bytes: number;
      used_bytes: number;
    };
    expect(memory.total_bytes).toBeGreaterThan(0);
    expect(memory.used_bytes + memory.available_bytes).toBe(memory.total_bytes);
  });
  it('kuv_get_gui_apps', () => check('kuv_get_gui_apps', () => client.getGuiApps()));
  it('kuv_trim_memory', () => check('kuv_trim_memory', () => client.trimMemory()));
  it('kuv_inspect_process', () => check('kuv_inspect_process', () => client.inspectProcess(pid())));
  it('kuv_chill_process (pause) and kuv_thaw_process on a child of the test', async () => {
    await check('kuv_chill_process', () => client.chillProcess(pid(), true));
    await check('kuv_thaw_process', () => client.thawProcess(pid()));
  });
  it('kuv_activate_app', () => check('kuv_activate_app', () => client.activateApp(pid())));
  it('close_popout', () => check('close_popout', () => client.closePopout()));
  it('open_dashboard', () => check('open_dashboard', () => client.openDashboard()));
  it('kuv_quarantine_caches, then the entry listed and restored', async () => {
    await check('kuv_quarantine_caches', () => client.quarantineCaches([join(home, 'cache-dir')]));
    const list = (await check('kuv_quarantine_list', () => client.quarantineList())) as {
      id: string;
    }[];
    expect(list.length).toBeGreaterThan(0);
    await check('kuv_quarantine_restore', () => client.quarantineRestore(list.at(-1)!.id));
  });
  it('kuv_quarantine_restore with details', async () => {
    await check('kuv_quarantine_caches', () => client.quarantineCaches([join(home, 'cache-dir')]));
    const list = await client.quarantineList();
    const { code, out, err } = await runKuv(
      ['call', 'kuv_quarantine_restore', JSON.stringify({ id: list.at(-1)!.id, details: true })],
      home,
    );
    expect(code, err).toBe(0);
    const reply = JSON.parse(out) as unknown;
    expect(validate(RestoreDetails, reply), out).toEqual([]);
    expect(reply).toMatchObject({ restored: join(home, 'cache-dir'), unit: null, start_command: null });
  });
  it('kuv_security_plan', () => check('kuv_security_plan', () => client.securityPlan()));
  it('kuv_vault_status, kuv_quarantine_purge and kuv_vault_recover', async () => {
    await check('kuv_quarantine_caches', () => client.quarantineCaches([join(home, 'cache-dir')]));
    const list = await client.quarantineList();
    await check('kuv_vault_status', () => client.vaultStatus());
    await check('kuv_quarantine_purge', () => client.quarantinePurge([list.at(-1)!.id, 'nope']));
    await check('kuv_vault_recover', () => client.vaultRecover());
  });
  it('kuv_sweep of exactly what was shown: nothing, so nothing is touched', async () => {
    const gone = join(dev(), 'gone', 'node_modules');
    const heard: unknown[] = [];
    const stop = client.onNotMoved((items) => heard.push(items));
    const reply = (await check('kuv_sweep', () =>
      client.sweep(dev(), { paths: [gone], processes: [{ pid: pid(), startTicks: 1 }] }),
    )) as { procs_killed: number; items_quarantined: number };
    stop();
    expect(reply).toMatchObject({ procs_killed: 0, items_quarantined: 0 });
    expect(heard).toEqual([
      [
        { path: gone, error: 'No longer among the findings; left alone' },
        { path: `PID ${pid()}`, error: 'The PID now names another process; left alone' },
      ],
    ]);
  });
  it('kuv_sweep_sludge', () => check('kuv_sweep_sludge', () => client.sweepSludge(dev())));
  it('kuv_quarantine_security', (ctx) => {
    // It moves flagged property lists from the machine-wide folders too; only where none exist.
    if (existsSync('/Library/LaunchAgents') || existsSync('/Library/LaunchDaemons')) ctx.skip();
    return check('kuv_quarantine_security', () => client.quarantineSecurity());
  });

  it('describes every command with the argument and reply types of the pages', async () => {
    const { code, out } = await runKuv(['commands', '--json'], home);
    expect(code).toBe(0);
    const surface = JSON.parse(out) as { name: CommandName; args: { key: string; type: string }[]; reply: string }[];
    expect(surface.map((c) => c.name).sort()).toEqual([...COMMAND_NAMES].sort());
    for (const command of surface) {
      const args = Object.entries(COMMAND_ARGS[command.name]).map(([key, arg]) => ({ key, type: arg.type }));
      expect(command.args, command.name).toEqual(args);
      expect(command.reply, command.name).toBe(REPLIES[command.name].label);
    }
  });
  it('reports the progress of a long command in the shape the pages read', async () => {
    // Through `kuv serve`, which passes progress on as the desktop shell does.
    const lines = await new Promise<string[]>((done, fail) => {
      const env: NodeJS.ProcessEnv = { ...process.env, HOME: home };
      const serve = spawn(KUV, ['serve', '--stdio'], { env, cwd: home, stdio: ['pipe', 'pipe', 'inherit'] });
      let text = '';
      serve.stdout!.on('data', (chunk: Buffer) => {
        text += chunk.toString();
        if (text.includes('"ok":')) serve.stdin!.end();
      });
      serve.on('error', fail);
      serve.on('close', () => done(text.trim().split('\n')));
      const request = { id: 1, cmd: 'kuv_measure_sludge', args: { targetDir: dev() }, progress: true };
      serve.stdin!.write(`${JSON.stringify(request)}\n`);
    });
    const replies = lines.map((line) => JSON.parse(line) as { progress?: unknown; ok?: boolean });
    expect(replies.at(-1)).toMatchObject({ id: 1, ok: true });
    // A quick walk may finish before the first report; any that came must read as Progress.
    for (const { progress } of replies.filter((r) => 'progress' in r)) {
      expect(validate(Progress, progress), JSON.stringify(progress)).toEqual([]);
    }
  });

  it('lists every command with the argument keys the client sends', async () => {
    const { code, out } = await runKuv(['commands'], home);
    expect(code).toBe(0);
    const table = new Map(
      out
        .trim()
        .split('\n')
        .map((line) => line.trim().split(/\s+/))
        .map(([name, ...keys]) => [name!, keys] as const),
    );
    expect([...table.keys()].sort()).toEqual([...COMMAND_NAMES].sort());
    for (const [cmd, args] of sentArgs) {
      for (const key of Object.keys(args as object)) expect(table.get(cmd)).toContain(key);
    }
  });
});

// kuv_chill_procs, and kuv_sweep without a choice, ask every zombie process on the machine to
// close, so they are not run here; their replies are covered by the end-to-end tests in a
// temporary home.
describe.skipIf(present)('kuv binary', () => {
  it('is built before the contract test runs', () => {
    if (STRICT) throw new Error(`no kuv binary at ${KUV}`);
    console.warn(`kuv contract: no binary at ${KUV}; build it first (scripts/build.sh)`);
  });
});
