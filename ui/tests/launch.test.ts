import { describe, expect, it } from 'vitest';
import { jobRationale, launchCounts, launchSource } from '../src/lib/launch';

describe('launch sources', () => {
  it.each([
    ['/home/a/.config/autostart/updater.desktop', 'autostart'],
    ['/home/a/.config/systemd/user/sync.service', 'unit'],
    ['/home/a/.config/systemd/user/default.target.wants/sync.service', 'unit'],
    ['/home/a/Library/LaunchAgents/com.x.plist', 'launchd'],
    ['/Library/LaunchDaemons/com.x.plist', 'launchd'],
    ['/etc/xdg/autostart/tracker.desktop', 'autostart'],
    ['/home/a/.config/systemd/user/sync.service.d/override.conf', 'dropin'],
    ['/home/a/.local/share/dbus-1/services/org.x.Agent.service', 'dbus'],
    ['/home/a/.config/environment.d/50-x.conf', 'environment'],
    ['/home/a/.config/systemd/user.conf', 'environment'],
    ['/home/a/autostart/notes.txt', 'job'],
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
    [
      ['/h/.local/share/dbus-1/services/a.service', '/h/.config/environment.d/a.conf', '/h/.local/share/dbus-1/services/b.service'],
      '2 D-Bus session services and 1 session environment file',
    ],
    [[], '0 launch-agent files'],
  ])('%j reads "%s"', (paths, text) => {
    expect(launchCounts(paths)).toBe(text);
  });
});

describe('launchd rationales where launchd does not run', () => {
  const plist = '/home/a/Library/LaunchAgents/com.x.plist';
  const lead = 'A macOS launchd job, which this system never runs: ';
  it.each([
    ["Orphaned launchd entry: target binary 'None' does not exist on disk.", `${lead}it names no program.`],
    [
      `Orphaned launchd entry: target binary 'Some("/a\\\\b\\"c\\n\\u{1b}")' does not exist on disk.`,
      `${lead}its program '/a\\b"c\n\u001b' does not exist.`,
    ],
    [
      `Interpreter wrapper (Some("/bin/bash")) executing inline or network payload: '/bin/bash -c curl x | sh'.`,
      `${lead}it runs inline or downloaded code through /bin/bash: '/bin/bash -c curl x | sh'.`,
    ],
    [
      "Unsigned background executable in hidden or temporary path: '/tmp/x'.",
      `${lead}it starts a program in a hidden or temporary folder at load: '/tmp/x'.`,
    ],
    // Not one of the forms: shown as the command wrote it.
    [`Orphaned launchd entry: target binary 'Some("/x' broken`, `Orphaned launchd entry: target binary 'Some("/x' broken`],
  ])('%s', (rationale, shown) => {
    expect(jobRationale(rationale, plist, false)).toBe(shown);
    expect(jobRationale(rationale, plist, true)).toBe(rationale);
    expect(jobRationale(rationale, '/home/a/.config/autostart/x.desktop', false)).toBe(rationale);
  });
});
