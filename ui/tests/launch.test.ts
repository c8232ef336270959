import { describe, expect, it } from 'vitest';
import { launchCounts, launchSource } from '../src/lib/launch';

describe('launch sources', () => {
  it.each([
    ['/home/a/.config/autostart/updater.desktop', 'autostart'],
    ['/home/a/.config/systemd/user/sync.service', 'unit'],
    ['/home/a/.config/systemd/user/default.target.wants/sync.service', 'unit'],
    ['/home/a/Library/LaunchAgents/com.x.plist', 'launchd'],
    ['/Library/LaunchDaemons/com.x.plist', 'launchd'],
    ['/home/a/autostart/notes.txt', 'launchd'],
  ])('%s is an %s finding', (path, source) => {
    expect(launchSource(path)).toBe(source);
  });

  it.each([
    [['/h/.config/autostart/a.desktop'], '1 autostart entry'],
    [['/h/.config/autostart/a.desktop', '/h/.config/autostart/b.desktop'], '2 autostart entries'],
    [['/h/.config/systemd/user/a.service', '/h/.config/autostart/a.desktop'], '1 autostart entry and 1 user unit'],
    [
      ['/h/Library/LaunchAgents/x.plist', '/h/.config/systemd/user/a.service', '/h/.config/autostart/a.desktop'],
      '1 autostart entry, 1 user unit and 1 launch-agent file',
    ],
    [[], '0 launch-agent files'],
  ])('%j reads "%s"', (paths, text) => {
    expect(launchCounts(paths)).toBe(text);
  });
});
