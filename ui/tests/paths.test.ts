import { describe, expect, it } from 'vitest';
import { expandTilde, homeFromVaultPath, splitForEllipsis, tildePath } from '../src/lib/paths';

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

describe('middle ellipsis', () => {
  it.each([
    ['~/dev/site/node_modules', '~/dev', '/site/node_modules'],
    ['~/dev/a-very-long-project-name-indeed/node_modules', '~/dev/a-very-long-project-name-indeed', '/node_modules'],
    ['/target', '', '/target'],
    ['name', '', 'name'],
    ['/a/b/', '/a', '/b/'],
  ])('%s is cut into %j and the whole %j', (path, head, tail) => {
    expect(splitForEllipsis(path)).toEqual({ head, tail });
    expect(head + tail).toBe(path);
  });
});
