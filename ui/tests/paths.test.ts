import { describe, expect, it } from 'vitest';
import { CUT, expandTilde, homeFromVaultPath, shortenPath, tildePath } from '../src/lib/paths';

describe('home folder', () => {
  it.each([
    ['/home/ana/.kuv/quarantine', '/home/ana'],
    ['C:\\Users\\ana\\.kuv\\quarantine', 'C:\\Users\\ana'],
    ['./.kuv/quarantine', null],
    ['/somewhere/else', null],
    ['', null],
  ])('the vault path %j tells home %j', (vault, home) => {
    expect(homeFromVaultPath(vault)).toBe(home);
  });

  it.each([
    ['/home/ana/dev/site', '/home/ana', '~/dev/site'],
    ['/home/ana', '/home/ana/', '~'],
    ['/home/anaconda/x', '/home/ana', '/home/anaconda/x'],
    ['/srv/x', '/home/ana', '/srv/x'],
    ['/home/ana/x', null, '/home/ana/x'],
  ])('%s under home %j reads %s', (path, home, shown) => {
    expect(tildePath(path, home)).toBe(shown);
  });

  it.each([
    ['~', '/home/ana'],
    ['~/dev', '/home/ana/dev'],
    ['~bob/dev', '~bob/dev'],
    ['/abs/~/x', '/abs/~/x'],
    ['dev', 'dev'],
  ])('%s typed expands to %s', (typed, expanded) => {
    expect(expandTilde(typed, '/home/ana')).toBe(expanded);
  });

  it('leaves "~" alone while home is unknown', () => {
    expect(expandTilde('~/dev', null)).toBe('~/dev');
  });
});

/** Whether `shown` is `path` with some stretches replaced by "…", in order, and nothing else. */
function onlyCutWithMarks(shown: string, path: string): boolean {
  const pieces = shown.split(CUT).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(`^${pieces.join('.+')}$`, 's').test(path);
}

describe('shortened paths', () => {
  // Widths in characters of a fixed-width font.
  const fitsIn = (width: number) => (text: string) => [...text].length <= width;

  it.each([
    ['~/dev/api-server/node_modules', 40, '~/dev/api-server/node_modules'],
    ['~/dev/api-server/node_modules', 28, '~/…/api-server/node_modules'],
    ['~/dev/api-server/node_modules', 20, '~/dev/…/node_modules'],
    ['~/dev/api-server/node_modules', 16, '~/…/node_modules'],
    ['~/dev/api-server/node_modules', 15, '…/node_modules'],
    ['~/dev/api-server/node_modules', 9, '…/nod…les'],
    ['~/.config/autostart/update-agent.desktop', 34, '~/…/autostart/update-agent.desktop'],
    ['~/.config/autostart/update-agent.desktop', 26, '~/…/update-agent.desktop'],
    ['~/.config/autostart/update-agent.desktop', 14, '…/update…sktop'],
    ['/home/ana/work/clients/acme/site/target', 30, '/home/ana/…/acme/site/target'],
    ['/home/ana/work/clients/acme/site/target', 24, '/home/…/acme/site/target'],
    ['/home/ana/work/clients/acme/site/target', 36, '/…/ana/work/clients/acme/site/target'],
    ['C:\\Users\\ana\\dev\\app\\target', 20, 'C:\\…\\dev\\app\\target'],
    ['~/dev/clients/northwind/inventory-service/node_modules', 48, '~/dev/…/northwind/inventory-service/node_modules'],
    ['~/dev/clients/northwind/inventory-service/node_modules', 42, '~/dev/…/inventory-service/node_modules'],
    ['~/dev/clients/northwind/inventory-service/node_modules', 37, '~/…/inventory-service/node_modules'],
    ['~/dev/clients/northwind/inventory-service/node_modules', 33, '~/dev/clients/…/node_modules'],
    ['/a/b/', 4, '…/b/'],
    ['node_modules', 8, 'node…les'],
    ['node_modules', 1, '…'],
  ])('%s in %i characters reads %s', (path, width, shown) => {
    const result = shortenPath(path, fitsIn(width));
    expect(result).toBe(shown);
    expect(onlyCutWithMarks(result, path)).toBe(true);
  });

  it('at every width, fits, keeps the last name as long as it can, and marks every cut', () => {
    const paths = [
      '~/dev/api-server/node_modules',
      '~/.config/autostart/update-agent.desktop',
      '/home/ana/.kuv/quarantine/20250101_000000_old-cache',
      '/srv/ci/builds/ünïcødé-项目/target/debug',
      'C:\\Users\\ana\\AppData\\Local\\pip\\cache',
      '/',
      '~',
    ];
    for (const path of paths) {
      const last = path.split(/[/\\]/).filter(Boolean).pop() ?? path;
      for (let width = 1; width <= [...path].length + 2; width++) {
        const shown = shortenPath(path, fitsIn(width));
        const where = `${path} in ${width}: ${shown}`;
        expect([...shown].length <= width || shown === CUT, where).toBe(true);
        if (shown !== path) expect(shown.includes(CUT), where).toBe(true);
        expect(onlyCutWithMarks(shown, path), where).toBe(true);
        if (width >= [...last].length + 2) expect(shown.endsWith(last), where).toBe(true);
      }
    }
  });
});
